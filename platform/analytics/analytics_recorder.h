#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QVariantMap>

#include <optional>

namespace platform {

struct AnalyticsOptions {
    QString apiKey;
    QString appId;
    QString messagingSenderId;
    QString projectId;
    QString storageBucket;
    QString bundleId;
};

// Stand-in of the analytics vendor's client, and its recorder: what the app sends is kept for
// tests to read and written as JSON lines under the app-support folder. Memory
// keeps the latest keptEvents events; the file is moved to "<name>.1" (replacing
// an older one) once it reaches rotateBytes.
// Like the vendor's, every call raises before initialisation or for an
// invalid name.
class AnalyticsRecorder : public QObject {
    Q_OBJECT
public:
    struct Event {
        QString name;
        QVariantMap parameters;
    };

    static constexpr qsizetype keptEvents = 1000;
    static constexpr qint64 rotateBytes = 4 * 1024 * 1024;

    static AnalyticsRecorder &instance();

    void initialize(const AnalyticsOptions &options);
    bool isInitialized() const { return m_initialized; }

    void logEvent(const QString &name, const QVariantMap &parameters);
    // A null value removes that default.
    void setDefaultEventParameters(const QVariantMap &parameters);
    void setUserId(const std::optional<QString> &id);
    void setUserProperty(const QString &name, const std::optional<QString> &value);
    void setSessionTimeout(int minutes);
    void logScreenView(const QString &screenName);

    QList<Event> events() const { return m_events; }
    QVariantMap defaultEventParameters() const { return m_defaults; }
    std::optional<QString> userId() const { return m_userId; }
    QMap<QString, QString> userProperties() const { return m_properties; }
    std::optional<int> sessionTimeoutMinutes() const { return m_sessionTimeout; }
    QString logPath() const;
    // Forgets everything, initialisation included; for tests.
    void clear();
    // The next calls raise as a failing platform would; for tests.
    void setFailing(bool failing) { m_failing = failing; }

Q_SIGNALS:
    void eventLogged(const QString &name);

private:
    void check(const QString &name) const;
    void append(const QString &kind, const QJsonObject &record) const;

    bool m_initialized = false;
    bool m_failing = false;
    AnalyticsOptions m_options;
    QList<Event> m_events;
    QVariantMap m_defaults;
    std::optional<QString> m_userId;
    QMap<QString, QString> m_properties;
    std::optional<int> m_sessionTimeout;
};

} // namespace platform
