#pragma once

#include <QMap>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace zatra {

// Reports screen views of the router.
class AnalyticsObserver {
public:
    void didShowRoute(const QString &routeName) const;
};

// The app's one way to analytics. Every failure of the client is swallowed.
class AnalyticsService {
public:
    // Initialises the client once per process (raising when that fails), then the service.
    static QCoro::Task<std::shared_ptr<AnalyticsService>> create();

    void logEvent(const QString &name, QVariantMap parameters = {});
    // A none value removes that default; the name stays known here with none.
    void setDefaultEventParams(QVariantMap parameters);
    void setUserProperty(const QString &name, const std::optional<QString> &value);
    void setAnalyticsUserId(const std::optional<QString> &uid);
    // "session_timeout_duration" of the remote configuration, in minutes.
    void applySessionTimeout();

    const QVariantMap &defaultEventParams() const { return m_defaults; }
    const QMap<QString, std::optional<QString>> &userProperties() const { return m_userProperties; }
    const AnalyticsObserver &analyticsObserver() const { return m_observer; }

    // Flags as 1/0, other values that are not none, text or number as text,
    // texts cut to 100 UTF-16 units.
    static QVariantMap sanitizeEventParams(QVariantMap parameters);

private:
    void initAnalyticsService();

    QVariantMap m_defaults;
    QMap<QString, std::optional<QString>> m_userProperties;
    AnalyticsObserver m_observer;
};

// Through the registered service; nothing before it is ready.
void logEvent(const QString &name, const QVariantMap &parameters = {});
void setDefaultEventParams(const QVariantMap &parameters);

} // namespace zatra
