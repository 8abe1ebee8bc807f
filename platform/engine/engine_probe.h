#pragma once

#include <QLocalServer>

namespace engine {

// The engine's probe port, for driving a running host from tests: JSON
// lines over a local socket, opened only when ZATRA_ENGINE_PROBE names its path.
// Requests: {"cmd":"windows"} (title, visible, minimized, sizes), {"cmd":"close"}, {"cmd":"rootView"} and
// {"cmd":"invoke","channel":…,"method":…,"args":{…}}.
class EngineProbe : public QObject {
    Q_OBJECT
public:
    static void startFromEnvironment(QObject *parent);

private:
    explicit EngineProbe(QObject *parent);
    bool listen(const QString &path);
    void handle(class QLocalSocket *client, const QByteArray &line);

    QLocalServer m_server;
};

} // namespace engine
