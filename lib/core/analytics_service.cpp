/*
 * Passes events and default parameters to the recorder unchanged and unguarded, so an exception
 * from it reaches the caller; the free functions first check that the service is ready.
 */
#include "core/analytics_service.h"

#include "analytics/analytics_recorder.h"
#include "core/service_locator.h"

namespace zatra {

QCoro::Task<std::shared_ptr<AnalyticsService>> AnalyticsService::create() { co_return std::make_shared<AnalyticsService>(); }

void AnalyticsService::logEvent(const QString &name, const QVariantMap &parameters)
{
    platform::AnalyticsRecorder::instance().logEvent(name, parameters);
}

void AnalyticsService::setDefaultEventParams(const QVariantMap &parameters)
{
    // Merged by name: a repeated name takes the new value, other names stay, and a null value is
    // kept as an entry.
    for (auto it = parameters.begin(); it != parameters.end(); ++it) m_defaults.insert(it.key(), it.value());
    platform::AnalyticsRecorder::instance().setDefaultEventParameters(parameters);
}

void logEvent(const QString &name, const QVariantMap &parameters)
{
    if (locator().isReadyNow<AnalyticsService>()) locator().get<AnalyticsService>()->logEvent(name, parameters);
}

void setDefaultEventParams(const QVariantMap &parameters)
{
    if (locator().isReadyNow<AnalyticsService>()) locator().get<AnalyticsService>()->setDefaultEventParams(parameters);
}

} // namespace zatra
