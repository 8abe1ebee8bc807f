#pragma once

#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <memory>

namespace zatra {

// Analytics events with default parameters. A null parameter value means none.
class AnalyticsService {
public:
    static QCoro::Task<std::shared_ptr<AnalyticsService>> create();

    void logEvent(const QString &name, const QVariantMap &parameters = {});
    void setDefaultEventParams(const QVariantMap &parameters);
    QVariantMap defaultEventParams() const { return m_defaults; }

private:
    QVariantMap m_defaults;
};

// Logs through the registered service; does nothing before it is ready.
void logEvent(const QString &name, const QVariantMap &parameters = {});
void setDefaultEventParams(const QVariantMap &parameters);

} // namespace zatra
