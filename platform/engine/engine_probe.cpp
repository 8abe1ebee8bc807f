/*
 * Turns each JSON line a local client sends into one action on the running application, and
 * answers with one JSON line. startFromEnvironment opens the server, listen wires up the clients
 * and handle picks the action from the request's cmd. Window and root view requests are answered
 * before handle returns; an invoke goes through the engine's messenger and is answered in a later
 * turn of the event loop.
 */
#include "engine/engine_probe.h"

#include "engine/engine.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QPointer>
#include <QWidget>

#include <cstdio>

namespace engine {
namespace {

// In bytes, 65536: the longest piece read as one line, and the most that may wait in a client's
// buffer without a newline.
constexpr qint64 maxLine = 64 * 1024;

QJsonObject describeWindows()
{
    QJsonArray windows;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        // Tooltips and popups are top-level widgets too, but come and go with the pointer, so they
        // would make the list unsteady.
        if (!w->isWindow() || w->windowType() == Qt::ToolTip || w->windowType() == Qt::Popup) continue;
        windows.append(QJsonObject{
            {QStringLiteral("title"), w->windowTitle()},
            {QStringLiteral("visible"), w->isVisible()},
            {QStringLiteral("minimized"), w->isMinimized()},
            {QStringLiteral("width"), w->width()},
            {QStringLiteral("height"), w->height()},
            {QStringLiteral("minWidth"), w->minimumWidth()},
            {QStringLiteral("minHeight"), w->minimumHeight()},
            {QStringLiteral("maxWidth"), w->maximumWidth()},
            {QStringLiteral("maxHeight"), w->maximumHeight()},
        });
    }
    return {{QStringLiteral("windows"), windows}};
}

QJsonObject describeResult(const ChannelResult &result)
{
    switch (result.kind) {
    case ChannelResult::Kind::Success:
        // A null value becomes JSON null, so the value key is present on every success.
        return {{QStringLiteral("kind"), QStringLiteral("success")}, {QStringLiteral("value"), QJsonValue::fromVariant(result.value)}};
    case ChannelResult::Kind::Error:
        return {{QStringLiteral("kind"), QStringLiteral("error")},
                {QStringLiteral("code"), result.code},
                {QStringLiteral("message"), result.message}};
    case ChannelResult::Kind::NotImplemented: return {{QStringLiteral("kind"), QStringLiteral("notImplemented")}};
    }
    return {};
}

// Compact JSON escapes line breaks inside strings, so the newline added here is the only one and
// marks the end of the answer.
void send(QLocalSocket *client, const QJsonObject &answer) { client->write(QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n'); }

} // namespace

EngineProbe::EngineProbe(QObject *parent) : QObject(parent) {}

void EngineProbe::startFromEnvironment(QObject *parent)
{
    const QString path = qEnvironmentVariable("ZATRA_ENGINE_PROBE");
    if (path.isEmpty()) return;
    auto *probe = new EngineProbe(parent);
    // On success the parent owns the probe; on failure it is deleted here and the host runs on
    // without it.
    if (!probe->listen(path)) {
        std::fprintf(stderr, "zatra: cannot open the probe port %s\n", qPrintable(path));
        delete probe;
    }
}

bool EngineProbe::listen(const QString &path)
{
    // A socket file left by a run that crashed would make listen fail, so it is removed first.
    QLocalServer::removeServer(path);
    // Must be set before listen, which creates the socket with these access rights: only the user
    // running the host may connect.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(path)) return false;
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *client = m_server.nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                while (client->canReadLine()) handle(client, client->readLine(maxLine));
                // What is left here has no newline yet. Up to 65536 bytes may wait for the rest of
                // their line; one more ends the connection, which also deletes the client.
                if (client->bytesAvailable() > maxLine) client->abort();
            });
        }
    });
    return true;
}

void EngineProbe::handle(QLocalSocket *client, const QByteArray &line)
{
    // Text that is not a JSON object gives an empty object, so cmd is empty and the client gets
    // the unknown command answer.
    const QJsonObject request = QJsonDocument::fromJson(line).object();
    const QString cmd = request.value(QStringLiteral("cmd")).toString();
    if (cmd == QLatin1String("windows")) {
        send(client, describeWindows());
    } else if (cmd == QLatin1String("close")) {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isWindow() && w->isVisible()) w->close();
        send(client, {{QStringLiteral("ok"), true}});
    } else if (cmd == QLatin1String("rootView")) {
        QWidget *root = Engine::instance().rootView();
        send(client, {{QStringLiteral("rootView"), root ? QJsonValue(root->objectName()) : QJsonValue()}});
    } else if (cmd == QLatin1String("invoke")) {
        const QJsonValue args = request.value(QStringLiteral("args"));
        const MethodCall call{request.value(QStringLiteral("method")).toString(), args.isUndefined() ? QVariant() : args.toVariant()};
        // The client may disconnect and be deleted before the answer comes; the pointer is then
        // null and the answer is dropped.
        QPointer<QLocalSocket> target(client);
        // Answers carry no request id. If an invoke and a windows request arrive together, the
        // windows answer goes out first, because the messenger queues the call.
        Engine::instance().messenger()->send(request.value(QStringLiteral("channel")).toString(), call, [target](ChannelResult result) {
            if (target) send(target, describeResult(result));
        });
    } else {
        send(client, {{QStringLiteral("error"), QStringLiteral("unknown command")}});
    }
}

} // namespace engine
