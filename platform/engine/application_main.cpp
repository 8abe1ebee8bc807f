/*
 * Runs the application from start to exit and keeps it to one instance per user where it can. A
 * launch first offers its arguments to a running instance over a local socket and ends if one
 * accepts the connection. Otherwise it creates the delegate, listens on the same socket, builds
 * the window and enters the event loop. Requests from later launches reach the delegate as a
 * reopen, followed by a link if the arguments hold one. Both sides take the socket path from
 * reopenSocketPath, so they must agree on its environment.
 */
#include "engine/application_main.h"

#include "applinks/app_links.h"
#include "base/bundle.h"
#include "base/package_info.h"
#include "engine/app_delegate_base.h"
#include "engine/engine.h"
#include "engine/engine_probe.h"
#include "engine/engine_view_controller.h"
#include "engine/start_marks.h"
#include "engine/window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace engine {
namespace {

// A folder owned by this user that nobody else can enter; a symbolic link does not count.
bool ownedByUser(const QByteArray &path, bool tighten)
{
    struct stat info {};
    // lstat looks at the link itself, where stat would follow it and report the target folder.
    if (lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) return false;
    // No bits for group or others may be set: 0700 passes, while 0755 leaves 055 and needs
    // tightening.
    if ((info.st_mode & 077) == 0) return true;
    return tighten && chmod(path.constData(), 0700) == 0;
}

} // namespace

// Prefers the session's runtime folder and falls back to a per-user folder under the temporary
// one. Returns an empty path when neither is private, which turns off both forwarding and
// listening.
QString reopenSocketPath()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // The runtime folder belongs to the session, so its mode is checked but not changed.
    if (!runtime.isEmpty() && runtime.startsWith('/') && ownedByUser(runtime, false))
        return QFile::decodeName(runtime) + QStringLiteral("/zatra-reopen.sock");

    // Another local user could take a shared path in /tmp first.
    const QByteArray own = QFile::encodeName(QDir::tempPath() + QStringLiteral("/zatra-%1").arg(geteuid()));
    // A folder left by an earlier run is fine; the ownership check below then decides whether it
    // can be used.
    if (mkdir(own.constData(), 0700) != 0 && errno != EEXIST) return {};
    if (!ownedByUser(own, true)) return {};
    return QFile::decodeName(own) + QStringLiteral("/reopen.sock");
}

namespace {

std::optional<QUrl> linkArgument(const QStringList &arguments)
{
    // Starts at 1 because the first argument is the program. Forwarded lists keep that entry too,
    // so the same rule holds on the receiving side.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QUrl url(arguments.at(i), QUrl::StrictMode);
        // Plain paths and options have no scheme. A one-letter scheme is refused because a drive
        // path such as "C:/x" would parse as one.
        if (url.isValid() && !url.scheme().isEmpty() && url.scheme().size() > 1) return url;
    }
    return std::nullopt;
}

// Hands the arguments to a running instance; true when one took them.
bool forwardToRunningInstance(const QStringList &arguments)
{
    const QString path = reopenSocketPath();
    if (path.isEmpty()) return false;
    QLocalSocket socket;
    socket.connectToServer(path);
    // Blocks for up to half a second, since no event loop runs yet. A refused connection means
    // that this launch becomes the main instance.
    if (!socket.waitForConnected(500)) return false;
    // The line break ends the message. Compact JSON escapes line breaks inside strings, so it is
    // the only one.
    socket.write(QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact) + '\n');
    // The process exits right after this, so the bytes must be pushed out first.
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    return true;
}

void listenForReopen(QLocalServer &server, AppDelegateBase *delegate)
{
    const QString path = reopenSocketPath();
    if (path.isEmpty()) {
        std::fprintf(stderr, "zatra: no private folder for the reopen socket; a second launch starts a second app\n");
        return;
    }
    // Has to be set before listen, which creates the socket with these permissions.
    server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server.listen(path)) {
        // A stale socket of a process that died; nobody answered on it above.
        QLocalServer::removeServer(path);
        if (!server.listen(path)) {
            std::fprintf(stderr, "zatra: cannot listen for reopen requests at %s: %s\n", qPrintable(path),
                         qPrintable(server.errorString()));
            return;
        }
    }
    QObject::connect(&server, &QLocalServer::newConnection, &server, [&server, delegate] {
        // One signal may stand for several waiting connections, so take them until none is left.
        while (QLocalSocket *client = server.nextPendingConnection()) {
            QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            QObject::connect(client, &QLocalSocket::readyRead, client, [client, delegate] {
                // readyRead can come with half a line; wait for the rest, but drop a client that
                // sends more than 64 KiB without a line break.
                if (!client->canReadLine()) {
                    if (client->bytesAvailable() > 64 * 1024) client->abort();
                    return;
                }
                QStringList arguments;
                for (const QJsonValue &value : QJsonDocument::fromJson(client->readLine(64 * 1024)).array())
                    arguments.append(value.toString());
                // Leads to the disconnected signal, whose handler above deletes the client.
                client->disconnectFromServer();
                // The reopen comes before the link, and happens even when the arguments hold no
                // link or are not valid JSON.
                delegate->applicationShouldHandleReopen(anyWindowVisible());
                if (const auto link = linkArgument(arguments)) delegate->continueUserActivity(platform::UserActivity{link});
            });
        }
    });
}

} // namespace

QList<QWidget *> appWindows()
{
    QList<QWidget *> windows;
    // Top-level widgets also include menus, tooltips and dialogs; the cast keeps the app's own
    // windows.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (qobject_cast<Window *>(widget)) windows.append(widget);
    return windows;
}

bool anyWindowVisible()
{
    const auto windows = appWindows();
    // A minimised window is out of sight, as the desktop counts it.
    return std::any_of(windows.begin(), windows.end(), [](QWidget *w) { return w->isVisible() && !w->isMinimized(); });
}

int applicationMain(int argc, char **argv, std::function<AppDelegateBase *()> makeDelegate, std::function<Window *()> makeWindow)
{
    // Comes first because the bundle path behind PackageInfo may depend on the executable's
    // folder, which Qt knows only once this object exists.
    QApplication application(argc, argv);
    const platform::PackageInfo package = platform::PackageInfo::read();
    QApplication::setApplicationName(package.appName);
    // No display name: the X11 window would append it to every title, and the title is the app's translated name as it stands.
    QApplication::setApplicationVersion(package.version);

    const QStringList arguments = QApplication::arguments();
    // Done before the delegate and the window are made, so a second launch builds neither.
    if (forwardToRunningInstance(arguments)) return 0;

    AppDelegateBase *delegate = makeDelegate();
    QApplication::setQuitOnLastWindowClosed(delegate->applicationShouldTerminateAfterLastWindowClosed());
    // Stored before makeWindow, so code that runs while the window is built can already read it.
    if (const auto link = linkArgument(arguments)) platform::AppLinks::shared().setInitialLink(*link);

    QLocalServer reopenServer;
    listenForReopen(reopenServer, delegate);
    EngineProbe::startFromEnvironment(&application);

    Window *window = makeWindow();
    window->setWindowTitle(package.appName);
    window->awakeFromNib();
    // With another kind of content controller the load failure, measurement and quit hooks below
    // are left out.
    if (auto *controller = qobject_cast<EngineViewController *>(window->contentViewController())) {
        QObject::connect(controller, &EngineViewController::appLoadFailed, &application, [] { QCoreApplication::exit(1); });
        // Start-up measurements: mark the app's first frame and first page, and end the run after one of them.
        QObject::connect(controller, &EngineViewController::firstFrame, &application,
                         [] { markFrameMoment("first-frame", FrameMark::waitBeside); });
        QObject::connect(&Engine::instance(), &Engine::firstPageShown, &application,
                         [] { markFrameMoment("first-page", FrameMark::waitHere); });
        // Deferred to the event loop, so the mark connected earlier to the same signal is made
        // first. It also works if the signal comes before exec, when a direct exit would have no
        // effect.
        const auto quit = [] { QTimer::singleShot(0, [] { QCoreApplication::exit(0); }); };
        if (qEnvironmentVariableIsSet("ZATRA_ENGINE_QUIT_AFTER_FIRST_FRAME"))
            QObject::connect(controller, &EngineViewController::firstFrame, &application, quit);
        if (qEnvironmentVariableIsSet("ZATRA_ENGINE_QUIT_AFTER_FIRST_PAGE"))
            QObject::connect(&Engine::instance(), &Engine::firstPageShown, &application, quit);
    }
    // Shown after the connections are made, so signals caused by showing it are not missed.
    window->show();

    const int code = application.exec();
    // The window goes first, while the delegate and the application still exist; Qt widgets must
    // not outlive the application.
    delete window;
    delete delegate;
    return code;
}

} // namespace engine
