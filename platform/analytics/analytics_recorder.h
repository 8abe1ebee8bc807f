#pragma once

#include <QList>
#include <QObject>
#include <QVariantMap>

namespace platform {

// Stand-in of the analytics vendor: keeps what the app sends so tests can read it.
class AnalyticsRecorder : public QObject {
    Q_OBJECT
public:
    struct Event {
        QString name;
        QVariantMap parameters;
    };

    static AnalyticsRecorder &instance();

    void logEvent(const QString &name, const QVariantMap &parameters);
    void setDefaultEventParameters(const QVariantMap &parameters);

    QList<Event> events() const { return m_events; }
    QVariantMap defaultEventParameters() const { return m_defaults; }
    void clear();

Q_SIGNALS:
    void eventLogged(const QString &name);

private:
    QList<Event> m_events;
    QVariantMap m_defaults;
};

} // namespace platform
