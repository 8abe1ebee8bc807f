#include "analytics/analytics_recorder.h"

namespace platform {

AnalyticsRecorder &AnalyticsRecorder::instance()
{
    static AnalyticsRecorder *recorder = new AnalyticsRecorder;
    return *recorder;
}

void AnalyticsRecorder::logEvent(const QString &name, const QVariantMap &parameters)
{
    m_events.append({name, parameters});
    Q_EMIT eventLogged(name);
}

void AnalyticsRecorder::setDefaultEventParameters(const QVariantMap &parameters)
{
    // Like the vendor SDK: a null value removes the key.
    for (auto it = parameters.begin(); it != parameters.end(); ++it) {
        if (it.value().isNull()) m_defaults.remove(it.key());
        else m_defaults.insert(it.key(), it.value());
    }
}

void AnalyticsRecorder::clear()
{
    m_events.clear();
    m_defaults.clear();
}

} // namespace platform
