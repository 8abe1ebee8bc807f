/*
 * Runs a local service socket in one thread around poll(): run() takes in callers, reads their
 * frames, hands each request to the handler and sends queued replies. Every open connection sits
 * in m_connections as a shared Peer, and drop() takes it out, closes it and marks its descriptor
 * -1, which the other methods test before touching it. Only stop() and post() are made for other
 * threads; they wake the loop through an eventfd. Filter, handler and the other callbacks are
 * plain members read without a lock, so set them before run().
 */
#include "xpc/xpc_listener.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace xpc {
namespace {

// Bounds how long run() keeps sending queued output after stop(), so a caller that does not read
// cannot hold up the exit.
constexpr int stopFlushMs = 500;
using Clock = std::chrono::steady_clock;

} // namespace

struct Listener::Peer {
    // Also the key in m_connections; -1 once dropped, which is how holders of a leftover
    // shared_ptr notice.
    int fd = -1;
    PeerCredentials credentials;
    FrameReader reader;
    // Encoded frames not yet taken by the socket; while it is not empty, run() polls for POLLOUT.
    QByteArray out;
    // Refused: closed once the refusal is written.
    bool closing = false;
    Clock::time_point connected;
    // Set by the first complete frame; until then the deadline counts from connected, whatever
    // bytes have come in.
    bool framed = false;
    // Since when a begun frame waits for its rest.
    std::optional<Clock::time_point> partialSince;
};

Listener::Listener(int listeningFd) : m_listeningFd(listeningFd), m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    // Without O_NONBLOCK the accept loop in acceptPending() would block the whole thread once the
    // queue is empty.
    if (m_listeningFd >= 0) ::fcntl(m_listeningFd, F_SETFL, ::fcntl(m_listeningFd, F_GETFL) | O_NONBLOCK);
}

Listener::~Listener()
{
    // Closes directly instead of through drop(), so the closed handler is not called for these
    // connections.
    for (auto &[fd, peer] : m_connections) ::close(fd);
    if (m_listeningFd >= 0) ::close(m_listeningFd);
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

int Listener::launchdSocket()
{
    bool ok = false;
    const int fd = qEnvironmentVariableIntValue("ZATRA_LAUNCH_FD", &ok);
    if (!ok || fd < 0) return -1;
    int type = 0;
    socklen_t length = sizeof type;
    // The number comes from the environment, so it must prove to be a stream socket before it is
    // used; a plain file or a closed descriptor gives -1. It is then marked close-on-exec so that
    // child programs do not inherit it.
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) return -1;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

void Listener::log(const QString &line) const
{
    if (m_logger) m_logger(line);
}

bool Listener::run()
{
    if (m_listeningFd < 0) return false;
    QElapsedTimer stopping;
    for (;;) {
        if (m_stopping) {
            bool pendingOutput = false;
            for (const auto &[fd, peer] : m_connections) pendingOutput = pendingOutput || !peer->out.isEmpty();
            // The flush time starts at the first turn that sees the stop, not at the call of
            // stop().
            if (!stopping.isValid()) stopping.start();
            if (!pendingOutput || stopping.elapsed() > stopFlushMs) return true;
        }
        // While stopping, short waits of 20 ms let the flush limit be checked even when no socket
        // becomes writable.
        int timeoutMs = m_stopping ? 20 : enforceDeadlines();
        std::vector<pollfd> fds;
        std::vector<std::shared_ptr<Peer>> polled;
        // poll() skips a negative descriptor, so while stopping nobody new is let in, yet slots 0
        // and 1 keep their meaning and peers still start at slot 2.
        fds.push_back({m_stopping ? -1 : m_listeningFd, POLLIN, 0});
        fds.push_back({m_wakeFd, POLLIN, 0});
        for (const auto &[fd, peer] : m_connections) {
            short events = peer->out.isEmpty() ? 0 : POLLOUT;
            if (!m_stopping && !peer->closing) events |= POLLIN;
            // A frame already read waits for its turn, not for more bytes.
            if (!m_stopping && !peer->closing && peer->reader.hasFrame()) timeoutMs = 0;
            fds.push_back({fd, events, 0});
            polled.push_back(peer);
        }
        const int ready = ::poll(fds.data(), nfds_t(fds.size()), timeoutMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (fds[0].revents & (POLLERR | POLLNVAL)) return false;
        if (fds[1].revents & POLLIN) {
            // One read sets the eventfd counter back to zero, however many wakes were written;
            // runPosted() then takes all queued tasks at once.
            quint64 value;
            [[maybe_unused]] const ssize_t got = ::read(m_wakeFd, &value, sizeof value);
            runPosted();
        }
        // One turn each: a read of at most the budget and at most one frame handled.
        for (size_t i = 0; i < polled.size(); ++i) {
            const auto &peer = polled[i];
            const short revents = fds[i + 2].revents;
            // A posted task or another peer's handler may have dropped this one since poll(). New
            // callers are accepted only after this loop, so a reused descriptor number cannot meet
            // old revents.
            if (peer->fd < 0) continue;
            if (revents & POLLOUT) writeTo(peer);
            // Nothing more is read while a complete frame is buffered, so a fast sender is held
            // back by its own socket instead of growing our memory.
            if (peer->fd >= 0 && (revents & (POLLIN | POLLHUP | POLLERR)) && !peer->reader.hasFrame() && !readFrom(peer)) continue;
            if (peer->fd >= 0 && !m_stopping && !peer->closing) serveOneFrame(peer);
        }
        if (fds[0].revents & POLLIN) acceptPending();
    }
}

void Listener::stop()
{
    m_stopping = true;
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

void Listener::post(std::function<void()> task)
{
    {
        const std::lock_guard lock(m_postedLock);
        m_posted.push_back(std::move(task));
    }
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

void Listener::runPosted()
{
    // The tasks are swapped out and run without the lock, so a task may call post() itself; what
    // it adds runs in the next turn.
    std::vector<std::function<void()>> tasks;
    {
        const std::lock_guard lock(m_postedLock);
        tasks.swap(m_posted);
    }
    for (const auto &task : tasks) task();
}

bool Listener::admits(const PeerCredentials &peer) const
{
    // With the limits of 64 and 16, a user's 17th connection is refused, and users other than root
    // stop at 48 together. Three users with 16 each thus fill their share, while root can still
    // open 16.
    size_t sameUid = 0, othersThanRoot = 0;
    for (const auto &[fd, other] : m_connections) {
        if (other->closing) continue;
        if (other->credentials.uid == peer.uid) ++sameUid;
        if (other->credentials.uid != 0) ++othersThanRoot;
    }
    if (sameUid >= maxConnectionsPerUid) return false;
    return peer.uid == 0 || othersThanRoot < maxConnections - maxConnectionsPerUid;
}

void Listener::acceptPending()
{
    // Each round takes in at most a cap's worth, so callers already in get their turn.
    for (size_t taken = 0; taken < maxConnections; ++taken) {
        const int fd = ::accept4(m_listeningFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;
        }
        std::optional<PeerCredentials> credentials;
        if (m_lookup) {
            // The lookup only borrows the descriptor; it is still used and closed here.
            credentials = m_lookup(fd);
        } else {
            ucred kernel{};
            socklen_t length = sizeof kernel;
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &kernel, &length) == 0)
                credentials = PeerCredentials{kernel.pid, kernel.uid, kernel.gid};
        }
        if (credentials && !admits(*credentials)) {
            // Refused without keeping a slot: one try to say why, then closed.
            log(QStringLiteral("refused a caller with uid %1 (pid %2): too many connections of that user")
                    .arg(credentials->uid)
                    .arg(credentials->pid));
            const QByteArray refusal = encodeRefusal({QStringLiteral("Too many connections of this user")});
            [[maybe_unused]] const ssize_t sent = ::send(fd, refusal.constData(), size_t(refusal.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            continue;
        }
        auto peer = std::make_shared<Peer>();
        peer->fd = fd;
        // Unknown credentials turn into the default uid 0, but such a peer is marked closing
        // below, so it is neither served nor counted as root.
        peer->credentials = credentials.value_or(PeerCredentials{});
        peer->connected = Clock::now();
        // Refused peers are entered too, so that run() can go on sending a refusal the socket did
        // not take at once.
        m_connections.emplace(fd, peer);
        if (!credentials || !m_filter || !m_filter(peer->credentials)) {
            log(credentials ? QStringLiteral("refused a caller with uid %1 (pid %2)").arg(credentials->uid).arg(credentials->pid)
                            : QStringLiteral("refused a caller whose credentials are unknown"));
            peer->out = encodeRefusal({QStringLiteral("The caller is not allowed to use this service")});
            peer->closing = true;
            writeTo(peer);
        }
    }
}

int Listener::enforceDeadlines()
{
    const auto now = Clock::now();
    std::vector<std::pair<std::shared_ptr<Peer>, QString>> late;
    Clock::duration next = Clock::duration::max();
    for (const auto &[fd, peer] : m_connections) {
        if (peer->closing) continue;
        // An established connection may stay idle as long as it likes: only begun frames have a deadline.
        std::optional<Clock::time_point> since;
        QString why;
        if (!peer->framed) {
            since = peer->connected;
            why = QStringLiteral("no complete first frame in time");
        } else if (peer->partialSince) {
            since = peer->partialSince;
            why = QStringLiteral("a frame left half-sent");
        }
        if (!since) continue;
        // With the default 5000 ms, a caller connected 4200 ms ago has 800 ms left, and poll()
        // gets 801: the extra millisecond makes up for the cut fraction, so the loop does not wake
        // just short of the deadline.
        const auto left = *since + m_frameDeadline - now;
        if (left <= Clock::duration::zero()) late.emplace_back(peer, why);
        else next = std::min(next, left);
    }
    // Dropped only after the loop, because drop() erases from the map being walked.
    for (const auto &[peer, why] : late) drop(peer, why);
    if (next == Clock::duration::max()) return -1;
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(next).count()) + 1;
}

bool Listener::readFrom(const std::shared_ptr<Peer> &peer)
{
    char buffer[16 * 1024];
    // The budget is tested before each read, so one turn can exceed 64 KiB by less than one 16 KiB
    // buffer.
    for (qsizetype taken = 0; taken < readBudget;) {
        if (m_stopping || peer->fd < 0) return peer->fd >= 0;
        const ssize_t got = ::read(peer->fd, buffer, sizeof buffer);
        if (got == 0) {
            drop(peer, {});
            return false;
        }
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            drop(peer, {});
            return false;
        }
        peer->reader.append(buffer, got);
        taken += got;
        if (peer->reader.hasFrame()) break;
    }
    if (peer->reader.buffered() == 0) peer->partialSince.reset();
    else if (!peer->partialSince) peer->partialSince = Clock::now();
    return true;
}

void Listener::serveOneFrame(const std::shared_ptr<Peer> &peer)
{
    QByteArray payload;
    const FrameReader::Status status = peer->reader.next(&payload);
    if (status == FrameReader::Status::NeedMore) return;
    if (status == FrameReader::Status::Broken) return drop(peer, peer->reader.error());
    peer->framed = true;
    // Bytes left over belong to the next frame, whose time starts now.
    if (peer->reader.buffered() == 0) peer->partialSince.reset();
    else peer->partialSince = Clock::now();
    QString error;
    const auto request = parseRequest(payload, &error);
    if (!request) return drop(peer, error);
    const quint64 id = request->id;
    // Held weakly, so a handler that keeps the Replier for later does not keep a closed
    // connection's Peer alive.
    const std::weak_ptr<Peer> weak = peer;
    Replier reply = [this, weak, id](const QVariantList &values) { queueReply(weak, id, values); };
    if (!m_handler || !m_handler(peer->credentials, *request, std::move(reply)))
        return drop(peer, QStringLiteral("message refused: ") + request->selector.left(80));
}

void Listener::queueReply(const std::weak_ptr<Peer> &weak, quint64 id, const QVariantList &values)
{
    const auto peer = weak.lock();
    // Id 0 gets no reply.
    if (!peer || peer->fd < 0 || peer->closing || id == 0) return;
    const QByteArray frame = encodeReply({id, values});
    if (frame.isEmpty()) return drop(peer, QStringLiteral("reply too large"));
    // A caller that does not read its replies is let go.
    if (peer->out.size() + frame.size() > maxPendingOutput) return drop(peer, QStringLiteral("caller not reading"));
    peer->out += frame;
    writeTo(peer);
}

void Listener::writeTo(const std::shared_ptr<Peer> &peer)
{
    while (peer->fd >= 0 && !peer->out.isEmpty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the process.
        const ssize_t sent = ::send(peer->fd, peer->out.constData(), size_t(peer->out.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            peer->out.remove(0, sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        return drop(peer, {});
    }
    if (peer->fd >= 0 && peer->closing && peer->out.isEmpty()) drop(peer, {});
}

size_t Listener::connectionsOf(uid_t uid) const
{
    return size_t(std::count_if(m_connections.begin(), m_connections.end(),
                                [uid](const auto &entry) { return !entry.second->closing && entry.second->credentials.uid == uid; }));
}

void Listener::drop(const std::shared_ptr<Peer> &peer, const QString &why)
{
    // Makes a second drop of the same peer harmless. Callers must pass a shared_ptr of their own:
    // the erase below destroys the one in the map.
    if (peer->fd < 0) return;
    if (!why.isEmpty()) log(QStringLiteral("dropped a connection of uid %1: %2").arg(peer->credentials.uid).arg(why));
    m_connections.erase(peer->fd);
    ::close(peer->fd);
    peer->fd = -1;
    peer->out.clear();
    // Told after the connection is gone, so connectionsOf() already leaves it out.
    if (!peer->closing && m_closed) m_closed(peer->credentials);
}

} // namespace xpc
