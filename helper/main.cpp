// com.orvanta.app.helper: the privileged helper, started by launchd on the
// first connection to its service.
#include "helper_constants.h"
#include "helper_log.h"
#include "helper_service.h"
#include "xpc/xpc_listener.h"
#include "xpc/xpc_service.h"

#include <csignal>
#include <cstdio>

#include <unistd.h>

namespace {

// A flood of messages keeps at most two files of this size.
constexpr qint64 maxLogBytes = 1024 * 1024;

} // namespace

int main()
{
    // Writing to a peer that has gone then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    const int socket = xpc::Listener::launchdSocket();
    if (socket < 0) {
        std::fprintf(stderr, "com.orvanta.app.helper: start it through launchd (no service socket was handed over)\n");
        return 1;
    }
    helper::HelperLog log(STDOUT_FILENO, maxLogBytes);
    const auto writeLine = [&log](const QString &line) { log.write(line); };
    const helper::TrustedOwners owners = helper::TrustedOwners::ofThisProcess();
    QString error;
    helper::HelperSettings settings = helper::HelperSettings::load(xpc::systemPath(helper::settingsPath), owners, &error);
    // Unusable settings do not stop the helper; it runs on with root as the only caller.
    if (!error.isEmpty()) writeLine(error);

    xpc::Listener listener(socket);
    // The callbacks refer to the listener and the log, so both are declared first and outlive the
    // service.
    helper::HelperService service(
        std::move(settings), owners, [&listener] { listener.stop(); }, writeLine,
        [&listener](std::function<void()> task) { listener.post(std::move(task)); });
    // The filter and handlers are in place before run(), so the first connection already meets
    // them.
    listener.setPeerFilter([&service](const xpc::PeerCredentials &peer) { return service.allows(peer); });
    listener.setMessageHandler([&service](const xpc::PeerCredentials &peer, const xpc::Request &request, xpc::Replier reply) {
        return service.handle(peer, request, reply);
    });
    // The count is taken anew at each close, since what the uid still has open decides whether its
    // settings are dropped.
    listener.setClosedHandler(
        [&service, &listener](const xpc::PeerCredentials &peer) { service.connectionClosed(peer, listener.connectionsOf(peer.uid)); });
    listener.setLogger(writeLine);
    writeLine(QStringLiteral("started (pid %1)").arg(::getpid()));
    // A run() that reports failure exits with 1, the same status as a missing service socket.
    return listener.run() ? 0 : 1;
}
