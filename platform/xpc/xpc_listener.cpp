#include "xpc/xpc_listener.h"

#include <QElapsedTimer>

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace xpc {
namespace {

constexpr int stopFlushMs = 500;

} // namespace

struct Listener::Peer {
    int fd = -1;
    PeerCredentials credentials;
    FrameReader reader;
    QByteArray out;
    // Refused: closed once the refusal is written.
    bool closing = false;
};

Listener::Listener(int listeningFd) : m_listeningFd(listeningFd), m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (m_listeningFd >= 0) ::fcntl(m_listeningFd, F_SETFL, ::fcntl(m_listeningFd, F_GETFL) | O_NONBLOCK);
}

Listener::~Listener()
{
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
            if (!stopping.isValid()) stopping.start();
            if (!pendingOutput || stopping.elapsed() > stopFlushMs) return true;
        }
        std::vector<pollfd> fds;
        std::vector<std::shared_ptr<Peer>> polled;
        const bool accepting = !m_stopping && m_connections.size() < maxConnections;
        fds.push_back({accepting ? m_listeningFd : -1, POLLIN, 0});
        fds.push_back({m_wakeFd, POLLIN, 0});
        for (const auto &[fd, peer] : m_connections) {
            short events = peer->out.isEmpty() ? 0 : POLLOUT;
            if (!m_stopping && !peer->closing) events |= POLLIN;
            fds.push_back({fd, events, 0});
            polled.push_back(peer);
        }
        const int ready = ::poll(fds.data(), nfds_t(fds.size()), m_stopping ? 20 : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (fds[0].revents & (POLLERR | POLLNVAL)) return false;
        if (fds[1].revents & POLLIN) {
            quint64 value;
            [[maybe_unused]] const ssize_t got = ::read(m_wakeFd, &value, sizeof value);
        }
        for (size_t i = 0; i < polled.size(); ++i) {
            const auto &peer = polled[i];
            const short revents = fds[i + 2].revents;
            if (peer->fd < 0) continue;
            if (revents & POLLOUT) writeTo(peer);
            if (peer->fd >= 0 && (revents & (POLLIN | POLLHUP | POLLERR))) readFrom(peer);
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

void Listener::acceptPending()
{
    while (m_connections.size() < maxConnections) {
        const int fd = ::accept4(m_listeningFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;
        }
        auto peer = std::make_shared<Peer>();
        peer->fd = fd;
        ucred credentials{};
        socklen_t length = sizeof credentials;
        const bool known = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0;
        peer->credentials = {credentials.pid, credentials.uid, credentials.gid};
        m_connections.emplace(fd, peer);
        if (!known || !m_filter || !m_filter(peer->credentials)) {
            log(known ? QStringLiteral("refused a caller with uid %1 (pid %2)").arg(credentials.uid).arg(credentials.pid)
                      : QStringLiteral("refused a caller whose credentials are unknown"));
            peer->out = encodeRefusal({QStringLiteral("The caller is not allowed to use this service")});
            peer->closing = true;
            writeTo(peer);
        }
    }
}

void Listener::readFrom(const std::shared_ptr<Peer> &peer)
{
    char buffer[16 * 1024];
    for (;;) {
        if (m_stopping || peer->fd < 0) return;
        const ssize_t got = ::read(peer->fd, buffer, sizeof buffer);
        if (got == 0) return drop(peer, {});
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            return drop(peer, {});
        }
        peer->reader.append(buffer, got);
        QByteArray payload;
        for (;;) {
            if (m_stopping || peer->fd < 0) return;
            const FrameReader::Status status = peer->reader.next(&payload);
            if (status == FrameReader::Status::NeedMore) break;
            if (status == FrameReader::Status::Broken) return drop(peer, peer->reader.error());
            QString error;
            const auto request = parseRequest(payload, &error);
            if (!request) return drop(peer, error);
            const quint64 id = request->id;
            const std::weak_ptr<Peer> weak = peer;
            Replier reply = [this, weak, id](const QVariantList &values) { queueReply(weak, id, values); };
            if (!m_handler || !m_handler(peer->credentials, *request, std::move(reply)))
                return drop(peer, QStringLiteral("message refused: ") + request->selector.left(80));
        }
    }
}

void Listener::queueReply(const std::weak_ptr<Peer> &weak, quint64 id, const QVariantList &values)
{
    const auto peer = weak.lock();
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

void Listener::drop(const std::shared_ptr<Peer> &peer, const QString &why)
{
    if (peer->fd < 0) return;
    if (!why.isEmpty()) log(QStringLiteral("dropped a connection of uid %1: %2").arg(peer->credentials.uid).arg(why));
    m_connections.erase(peer->fd);
    ::close(peer->fd);
    peer->fd = -1;
    peer->out.clear();
}

} // namespace xpc
