/*
 * Carries requests to a local service over a Unix stream socket and brings the replies to
 * per-message handlers. Connection is the callers' side: it changes shared state under the
 * Worker's mutex and wakes the worker through an eventfd. Worker::run is the loop that connects,
 * reads, writes what is left over and calls the handlers. A message goes straight to the socket in
 * sendDirectly or through queue, enqueue and out; if it wants a reply, its handlers wait in
 * pending under its id. Handlers are called with the mutex released, so they can call back into
 * the connection.
 */
#include "xpc/xpc_connection.h"

#include "xpc/xpc_frame.h"
#include "xpc/xpc_service.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace xpc {
namespace {

// How long a closing connection may take to hand over what it still holds.
constexpr int flushTimeoutMs = 500;
constexpr int connectTimeoutMs = 2000;

Error error(Error::Code code, const QString &description) { return Error{code, description}; }

// Calling an empty std::function throws, hence the test.
void call(const ErrorHandler &handler, const Error &e)
{
    if (handler) handler(e);
}

} // namespace

// Owned by Connection, while run() uses it from its own thread. Code on a caller's thread must
// keep off fd, generation and out, which have no lock, and use directFd and directGeneration under
// the mutex instead.
struct Connection::Worker {
    struct Outgoing {
        Request request;
        ReplyHandler onReply;
        ErrorHandler onError;
        // Written by its caller: the bytes the socket did not take, for the
        // connection of that generation only.
        bool sentByCaller = false;
        QByteArray unsent;
        quint64 generation = 0;
    };
    struct Pending {
        ReplyHandler onReply;
        ErrorHandler onError;
    };

    QString name;
    QByteArray socketPath;
    bool privileged = false;

    // Shared with the callers' threads.
    std::mutex mutex;
    QString interface;
    std::function<void()> onInvalidated;
    std::function<void()> onInterrupted;
    std::deque<Outgoing> queue;
    // Starts at 1 because id 0 marks a message without a reply.
    quint64 nextId = 1;
    bool resumed = false;
    bool stopping = false;
    bool invalidateRequested = false;
    bool deleteOnExit = false;
    int wakeFd = -1;
    std::thread thread;
    // The connected socket while the worker holds no output: a caller writes
    // its frame there itself, so a message does not wait for the worker to
    // wake. Closed only after it is taken back here.
    int directFd = -1;
    quint64 directGeneration = 0;
    // An entry is taken out under the mutex before its handler is called, so a message gets its
    // reply or its error, not both.
    std::map<quint64, Pending> pending;

    // The worker's own.
    int fd = -1;
    // Goes up by one with each successful connect, which tells leftovers of an older socket from
    // those of the present one.
    quint64 generation = 0;
    bool invalid = false;
    FrameReader reader;
    QByteArray out;

    Worker(const QString &serviceName) : name(serviceName), wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        // For a name that is no service name the path stays empty, and connectSocket reports it as
        // unreachable.
        if (isServiceName(name)) socketPath = QFile::encodeName(serviceSocketPath(name));
    }
    ~Worker()
    {
        if (fd >= 0) ::close(fd);
        if (wakeFd >= 0) ::close(wakeFd);
    }

    // Adds 1 to the eventfd's counter. Several wakes before the worker reads it fold into one,
    // which is enough because run takes the whole queue in each pass.
    void wake()
    {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
    }

    void run()
    {
        for (;;) {
            // POLLOUT is asked for just while out holds bytes; otherwise a socket with room would
            // end each poll at once and spin the loop. revents start at 0, so a poll cut short by
            // a signal reads as no events.
            pollfd fds[2] = {{wakeFd, POLLIN, 0}, {fd, short(POLLIN | (out.isEmpty() ? 0 : POLLOUT)), 0}};
            const nfds_t count = fd >= 0 ? 2 : 1;
            if (::poll(fds, count, -1) < 0 && errno != EINTR) break;
            if (fds[0].revents & POLLIN) {
                quint64 value;
                // Reading sets the counter back to 0; left unread, it would keep poll from
                // waiting.
                [[maybe_unused]] const ssize_t got = ::read(wakeFd, &value, sizeof value);
            }
            // Socket events first: they belong to the socket that was polled.
            if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) readAvailable();

            std::deque<Outgoing> taken;
            bool stop = false;
            bool invalidateNow = false;
            {
                std::lock_guard lock(mutex);
                // The swap keeps the lock short: encoding, connecting and handlers run without it,
                // and messages sent meanwhile gather for the next pass.
                taken.swap(queue);
                // What was queued goes out before any caller writes again.
                if (!taken.empty()) directFd = -1;
                stop = stopping;
                invalidateNow = invalidateRequested && !invalid;
            }
            // Comes before enqueue, so messages taken in this same pass fail as invalid instead of
            // going out.
            if (invalidateNow) becomeInvalid(QStringLiteral("The connection was invalidated"));
            for (Outgoing &message : taken) enqueue(std::move(message));
            if (fd >= 0 && !out.isEmpty()) writeAvailable();
            if (stop) {
                flush();
                break;
            }
            std::lock_guard lock(mutex);
            // Callers cannot see out. Handing them the socket while it still held bytes would let
            // a new frame land in the middle of an older one.
            if (fd >= 0 && out.isEmpty() && !invalid && queue.empty()) {
                directFd = fd;
                directGeneration = generation;
            }
        }
        bool selfDelete = false;
        {
            std::lock_guard lock(mutex);
            selfDelete = deleteOnExit;
        }
        if (selfDelete) {
            // Nobody is left to join this thread, and destroying a std::thread that is still
            // joinable terminates the program.
            thread.detach();
            delete this;
        }
    }

    // Only root, or under a system root of its own the owner of its var/run
    // (the demo's and the tests' user), may stand behind a privileged service:
    // anyone else listening there would be handed the caller's secrets.
    bool trustedService(int s) const
    {
        ucred peer{};
        socklen_t length = sizeof peer;
        if (::getsockopt(s, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
        if (peer.uid == 0) return true;
        // With "/" as the system root, uid 0 alone passes. Elsewhere a failed stat also refuses
        // the peer.
        if (systemRoot() == QStringLiteral("/")) return false;
        struct stat run {};
        return ::stat(QFile::encodeName(systemPath(QStringLiteral("var/run"))).constData(), &run) == 0 && run.st_uid == peer.uid;
    }

    // Empty when connected; else why not.
    QString connectSocket()
    {
        const QString unreachable = QStringLiteral("Couldn't communicate with a helper application");
        if (socketPath.isEmpty()) return unreachable;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Keeps room for the terminating zero, which the zeroed address supplies: with Linux's
        // 108-byte sun_path, 107 bytes fit and 108 are turned away.
        if (size_t(socketPath.size()) >= sizeof address.sun_path) return unreachable;
        std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
        const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return unreachable;
        // A full backlog must not hold the worker for long.
        const timeval timeout{connectTimeoutMs / 1000, (connectTimeoutMs % 1000) * 1000};
        ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        // Still a blocking socket, so connect ends in success or failure here. It turns
        // nonblocking afterwards because readAvailable reads until the socket would block.
        if (::connect(s, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            ::close(s);
            return unreachable;
        }
        // Checked before fd is set, so no request is written to a service that fails the check.
        if (privileged && !trustedService(s)) {
            ::close(s);
            return QStringLiteral("The service is not run by root");
        }
        ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
        // The new generation makes leftovers of an earlier socket stale, and half a frame kept
        // from the old stream would misalign the new one.
        fd = s;
        ++generation;
        reader.reset();
        out.clear();
        return {};
    }

    void enqueue(Outgoing message)
    {
        // If generation 3 took 60 bytes of a 100-byte frame, the other 40 fit that socket alone;
        // generation 4 would have them read as the start of a new frame.
        if (message.sentByCaller) {
            // Its reply is awaited already; a dropped connection has failed it.
            if (message.generation == generation && fd >= 0) out += message.unsent;
            return;
        }
        if (invalid) return call(message.onError, error(Error::Code::invalid, QStringLiteral("The connection is invalid")));
        // Encoding first means that a message too large to send opens no connection.
        const QByteArray frame = encodeRequest(message.request);
        if (frame.isEmpty())
            return call(message.onError, error(Error::Code::messageTooLarge, QStringLiteral("The message is too large to send")));
        if (fd < 0) {
            if (const QString why = connectSocket(); !why.isEmpty()) {
                // Fails the messages already pending. This one is not among them yet, so it gets
                // its error separately.
                becomeInvalid(why);
                return call(message.onError, error(Error::Code::invalid, why));
            }
        }
        out += frame;
        if (message.request.id == 0) return;
        std::lock_guard lock(mutex);
        // Early enough after filling out: the bytes leave in writeAvailable, which this same
        // thread runs later.
        pending.emplace(message.request.id, Pending{std::move(message.onReply), std::move(message.onError)});
    }

    // On the caller's thread, with the mutex held: writes the message when
    // nothing is queued before it and the connection is up. False leaves it
    // to the worker; true when its frame went out whole or its rest was
    // handed to the worker.
    bool sendDirectly(Outgoing &message)
    {
        if (directFd < 0 || !queue.empty()) return false;
        const QByteArray frame = encodeRequest(message.request);
        // The worker encodes the message again and reports messageTooLarge from its own thread.
        // Nothing has been moved out of the message yet, so its handlers are still there.
        if (frame.isEmpty()) return false;
        // Awaited before it is written: the worker may read the reply at once.
        if (message.request.id != 0) pending.emplace(message.request.id, Pending{std::move(message.onReply), std::move(message.onError)});
        ssize_t sent = 0;
        do sent = ::send(directFd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        while (sent < 0 && errno == EINTR);
        // If 60 of 100 bytes were taken, the last 40 are queued; if send failed with -1, the whole
        // frame is. The handlers are in pending already, so the queued entry carries none.
        if (sent == frame.size()) return true;
        // The worker writes the rest, and finds any failure of the socket there.
        queue.push_back(Outgoing{{}, {}, {}, true, frame.mid(sent > 0 ? sent : 0), directGeneration});
        // Makes the next caller queue behind this remainder instead of writing into the middle of
        // the frame.
        directFd = -1;
        wake();
        return true;
    }

    void readAvailable()
    {
        char buffer[16 * 1024];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) {
                reader.append(buffer, got);
                // After false the socket is closed and fd is -1, so the loop must not read again.
                if (!takeFrames()) return;
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (got < 0 && errno == EINTR) continue;
            // Reached at the end of the stream, where read gives 0, and on errors other than the
            // two handled above.
            return dropConnection();
        }
    }

    // False when the connection ended while reading.
    bool takeFrames()
    {
        QByteArray payload;
        for (;;) {
            const FrameReader::Status status = reader.next(&payload);
            if (status == FrameReader::Status::NeedMore) return true;
            if (status == FrameReader::Status::Broken) {
                dropConnection();
                return false;
            }
            const auto frame = parseServiceFrame(payload);
            if (!frame) {
                dropConnection();
                return false;
            }
            if (const auto *refusal = std::get_if<Refusal>(&*frame)) {
                // A refusal ends the connection for good, while the broken frames above count as
                // an interruption and leave a reconnect possible.
                becomeInvalid(refusal->reason);
                return false;
            }
            const Reply &reply = std::get<Reply>(*frame);
            ReplyHandler onReply;
            {
                std::lock_guard lock(mutex);
                const auto it = pending.find(reply.id);
                // A reply nobody waits for is ignored.
                if (it == pending.end()) continue;
                onReply = std::move(it->second.onReply);
                // Erased before the call, so a second reply with the same id finds nobody waiting.
                pending.erase(it);
            }
            if (onReply) onReply(reply.values);
        }
    }

    void writeAvailable()
    {
        while (!out.isEmpty()) {
            const ssize_t sent = ::send(fd, out.constData(), size_t(out.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                out.remove(0, sent);
                continue;
            }
            if (sent < 0 && errno == EINTR) continue;
            // The socket is full: out keeps the rest, and run asks for POLLOUT to come back here.
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            // The service may have refused us and closed before our first write:
            // its refusal is still to be read.
            readAvailable();
            // Reading may have closed the socket already, through a refusal or the end of the
            // stream. The test keeps the interruption from being reported a second time.
            if (fd >= 0) dropConnection();
            return;
        }
    }

    // Last attempt to send out before the thread ends. Just the polls that bring nothing count, at
    // 20 ms each, so 25 of them (25 * 20 = 500) use up the limit; replies are no longer read.
    void flush()
    {
        int waited = 0;
        while (fd >= 0 && !out.isEmpty() && waited < flushTimeoutMs) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 20) <= 0) {
                waited += 20;
                continue;
            }
            const ssize_t sent = ::send(fd, out.constData(), size_t(out.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent <= 0 && errno != EAGAIN && errno != EINTR) break;
            if (sent > 0) out.remove(0, sent);
        }
    }

    // Callers write to directFd with the mutex held. Once it is -1 no caller is still using the
    // descriptor, so its number can be closed and given out again.
    void closeSocket()
    {
        {
            std::lock_guard lock(mutex);
            directFd = -1;
        }
        if (fd >= 0) ::close(fd);
        fd = -1;
        reader.reset();
        out.clear();
    }

    void failPending(const Error &e)
    {
        std::map<quint64, Pending> failed;
        {
            std::lock_guard lock(mutex);
            // Taking the whole map lets the error handlers send new messages that are not failed
            // in this round.
            failed.swap(pending);
        }
        for (auto &[id, waiting] : failed) call(waiting.onError, e);
    }

    // Leaves invalid unset, so the next message finds fd below 0 and connects again. The handler
    // is copied under the mutex because another thread may be replacing it.
    void dropConnection()
    {
        closeSocket();
        failPending(error(Error::Code::interrupted, QStringLiteral("The connection was interrupted")));
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex);
            handler = onInterrupted;
        }
        if (handler) handler();
    }

    // The first reason stands: later calls return at once, so the invalidation handler runs at
    // most once, after the errors of the pending messages.
    void becomeInvalid(const QString &why)
    {
        if (invalid) return;
        invalid = true;
        closeSocket();
        failPending(error(Error::Code::invalid, why));
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex);
            handler = onInvalidated;
        }
        if (handler) handler();
    }
};

std::shared_ptr<Connection> Connection::machService(const QString &name, unsigned options)
{
    // Uses new because std::make_shared cannot reach the private constructor.
    auto connection = std::shared_ptr<Connection>(new Connection(name));
    // Needs no lock, as the worker thread does not exist before resume.
    connection->m_worker->privileged = (options & privileged) != 0;
    return connection;
}

Connection::Connection(const QString &name) : m_worker(std::make_unique<Worker>(name)) {}

Connection::~Connection()
{
    Worker *worker = m_worker.get();
    {
        std::lock_guard lock(worker->mutex);
        worker->stopping = true;
        // Dropped from inside one of its own handlers: the worker ends itself.
        if (worker->thread.joinable() && worker->thread.get_id() == std::this_thread::get_id()) {
            // A thread cannot join itself, and destroying the Worker here would take it from under
            // the code still running in it. Ownership is given up and the deletion left to run.
            worker->deleteOnExit = true;
            m_worker.release();
            return;
        }
    }
    // The worker writes what was queued, flushes and ends, so join can wait for that flush.
    // Without resume there is no thread to join.
    worker->wake();
    if (worker->thread.joinable()) worker->thread.join();
}

// Read without the mutex because name does not change after construction.
QString Connection::serviceName() const { return m_worker->name; }

void Connection::setRemoteObjectInterface(const QString &protocol)
{
    std::lock_guard lock(m_worker->mutex);
    m_worker->interface = protocol;
}

QString Connection::remoteObjectInterface() const
{
    std::lock_guard lock(m_worker->mutex);
    return m_worker->interface;
}

// A handler set after the connection became invalid is not called for that event.
void Connection::setInvalidationHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_worker->mutex);
    m_worker->onInvalidated = std::move(handler);
}

void Connection::setInterruptionHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_worker->mutex);
    m_worker->onInterrupted = std::move(handler);
}

void Connection::resume()
{
    Worker *worker = m_worker.get();
    std::lock_guard lock(worker->mutex);
    if (worker->resumed) return;
    worker->resumed = true;
    // Started with the mutex held, so run cannot get to a handler before thread is assigned; the
    // destructor compares against that thread's id.
    worker->thread = std::thread([worker] { worker->run(); });
    worker->wake();
}

// Sets a flag and leaves the closing and the handlers to the worker thread. Called before resume,
// it takes effect once the worker starts.
void Connection::invalidate()
{
    {
        std::lock_guard lock(m_worker->mutex);
        m_worker->invalidateRequested = true;
    }
    m_worker->wake();
}

std::shared_ptr<RemoteProxy> Connection::remoteObjectProxyWithErrorHandler(ErrorHandler onError)
{
    return std::make_shared<RemoteProxy>(shared_from_this(), std::move(onError));
}

void Connection::send(const QString &selector, const QStringList &arguments, ReplyHandler onReply, ErrorHandler onError)
{
    {
        std::lock_guard lock(m_worker->mutex);
        // Decided before onReply is moved away on the next line.
        const quint64 id = onReply ? m_worker->nextId++ : 0;
        Worker::Outgoing message{Request{id, selector, arguments}, std::move(onReply), std::move(onError)};
        // One lock spans the direct write and the queueing, so messages from several threads leave
        // in the order in which they took it.
        if (m_worker->sendDirectly(message)) return;
        m_worker->queue.push_back(std::move(message));
    }
    m_worker->wake();
}

RemoteProxy::RemoteProxy(std::shared_ptr<Connection> connection, ErrorHandler onError)
    : m_connection(std::move(connection)), m_onError(std::move(onError))
{}

bool RemoteProxy::conformsTo(const QString &protocol) const
{
    // An empty protocol matches nothing, not even a connection whose interface was never set.
    return !protocol.isEmpty() && m_connection->remoteObjectInterface() == protocol;
}

void RemoteProxy::send(const QString &selector, const QStringList &arguments, ReplyHandler onReply) const
{
    m_connection->send(selector, arguments, std::move(onReply), m_onError);
}

void RemoteProxy::send(const QString &selector, const QStringList &arguments, ReplyHandler onReply, ErrorHandler onError) const
{
    // Captures the handlers and not the proxy, which may be gone when the message fails. Either
    // may be empty, so each goes through call.
    m_connection->send(selector, arguments, std::move(onReply), [proxyHandler = m_onError, onError = std::move(onError)](const Error &e) {
        call(proxyHandler, e);
        call(onError, e);
    });
}

} // namespace xpc
