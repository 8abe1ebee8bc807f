#pragma once

#include "xpc/xpc_frame.h"

#include <QVariantList>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <sys/types.h>

namespace xpc {

// Who is on the other end, as the kernel reports it.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Answers one message; calls after its connection closed are ignored.
using Replier = std::function<void(const QVariantList &values)>;

// The service side: accepts connections on a listening socket and hands
// their messages, one connection's in the order sent, to one handler. All of
// it runs on the thread that calls run().
class Listener {
public:
    // True when the caller may talk to the service.
    using PeerFilter = std::function<bool(const PeerCredentials &peer)>;
    // False when the message breaks the protocol: its connection is dropped.
    using MessageHandler = std::function<bool(const PeerCredentials &peer, const Request &request, Replier reply)>;
    using Logger = std::function<void(const QString &line)>;
    // A caller's connection that was let in has closed (for any reason).
    using ClosedHandler = std::function<void(const PeerCredentials &peer)>;
    // Who is on the other end of an accepted socket; none when unknown. The
    // kernel's SO_PEERCRED unless set.
    using CredentialLookup = std::function<std::optional<PeerCredentials>(int fd)>;

    // Takes over a listening socket.
    explicit Listener(int listeningFd);
    ~Listener();
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    // The socket the launchd stand-in hands its job (ZATRA_LAUNCH_FD), or -1.
    static int launchdSocket();

    void setPeerFilter(PeerFilter filter) { m_filter = std::move(filter); }
    void setMessageHandler(MessageHandler handler) { m_handler = std::move(handler); }
    void setLogger(Logger logger) { m_logger = std::move(logger); }
    void setClosedHandler(ClosedHandler handler) { m_closed = std::move(handler); }
    void setCredentialLookup(CredentialLookup lookup) { m_lookup = std::move(lookup); }
    // How long a caller may take to complete its first frame, or any frame it began.
    void setFrameDeadline(std::chrono::milliseconds deadline) { m_frameDeadline = deadline; }

    // Serves until stop(); gives false when the listening socket failed.
    bool run();
    // Ends run() once the replies already given are written; callable from any thread.
    void stop();
    // Runs task on the thread of run() at its next turn, before any frame of
    // that turn is served; callable from any thread. Tasks still queued when
    // run() ends are dropped unrun.
    void post(std::function<void()> task);
    size_t connectionCount() const { return m_connections.size(); }
    // Open connections of one user that were let in (refused ones not counted).
    size_t connectionsOf(uid_t uid) const;

    // Limits that keep one caller from exhausting the service: a uid over its
    // cap is refused at accept, and the users besides root together keep
    // root's share free. Callers are served in turn, one frame each.
    static constexpr size_t maxConnections = 64;
    static constexpr size_t maxConnectionsPerUid = 16;
    static constexpr qsizetype maxPendingOutput = 1024 * 1024;
    static constexpr qsizetype readBudget = 64 * 1024;

private:
    struct Peer;

    void acceptPending();
    bool admits(const PeerCredentials &peer) const;
    // Reads one turn's worth; false when the connection ended.
    bool readFrom(const std::shared_ptr<Peer> &peer);
    // Handles one complete frame, when there is one.
    void serveOneFrame(const std::shared_ptr<Peer> &peer);
    // Drops callers past their frame deadline; gives the ms until the next one, or -1.
    int enforceDeadlines();
    void writeTo(const std::shared_ptr<Peer> &peer);
    void drop(const std::shared_ptr<Peer> &peer, const QString &why);
    void queueReply(const std::weak_ptr<Peer> &peer, quint64 id, const QVariantList &values);
    void log(const QString &line) const;
    void runPosted();

    int m_listeningFd;
    int m_wakeFd;
    std::atomic_bool m_stopping{false};
    std::map<int, std::shared_ptr<Peer>> m_connections;
    PeerFilter m_filter;
    MessageHandler m_handler;
    Logger m_logger;
    ClosedHandler m_closed;
    CredentialLookup m_lookup;
    std::chrono::milliseconds m_frameDeadline{5000};
    std::mutex m_postedLock;
    std::vector<std::function<void()>> m_posted;
};

} // namespace xpc
