#pragma once

#include <QLocalServer>

namespace engine {

// The engine's inspection port, for driving a running host from tests: JSON
// lines over a local socket, opened only when ZATRA_ENGINE_INSPECT names its path.
// Requests: {"cmd":"windows"}, {"cmd":"close"}, {"cmd":"rootView"} and
// {"cmd":"invoke","channel":…,"method":…,"args":{…}}.
class EngineInspector : public QObject {
    Q_OBJECT
public:
    static void startFromEnvironment(QObject *parent);

private:
    explicit EngineInspector(QObject *parent);
    bool listen(const QString &path);
    void handle(class QLocalSocket *client, const QByteArray &line);

    QLocalServer m_server;
};

} // namespace engine
