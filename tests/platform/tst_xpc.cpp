/*
 * Puts a listener and its clients in one process, joined by a Unix socket under a temporary root,
 * and checks how frames and connections behave. openConnection goes through the client class,
 * whose callbacks gather in a shared Events object that the tests poll with waitUntil. connectRaw
 * and readFor talk to the same socket by hand, for input such as half a frame. init sets
 * ZATRA_SYSTEM_ROOT before a service or connection is made, since both sides must arrive at the
 * same socket path. Handlers run on other threads than the test, hence the mutexes and atomics.
 */
#include "support/test_main.h"
#include "xpc/xpc_connection.h"
#include "xpc/xpc_frame.h"
#include "xpc/xpc_listener.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QTemporaryDir>
#include <QtEndian>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString name = QStringLiteral("com.example.echo");

// A service in this process: a listener on its own thread under a temp system root.
class EchoService {
public:
    // The socket is bound and listening before the constructor returns, so a test may connect at
    // once: the kernel queues the caller even if run() has not started yet. An empty handler or
    // filter is replaced by a default.
    explicit EchoService(const QString &root, xpc::Listener::MessageHandler handler = {}, xpc::Listener::PeerFilter filter = {},
                         const std::function<void(xpc::Listener &)> &configure = {})
    {
        QDir().mkpath(root + QStringLiteral("/var/run"));
        const QByteArray path = QFile::encodeName(root + QStringLiteral("/var/run/") + name + QStringLiteral(".sock"));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path must be shorter than sun_path, as the copy itself has no bound. The zeroed
        // struct supplies the terminating NUL.
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        // The unlink below has to come before bind, which fails when the name already exists. The
        // descriptor is handed to the Listener and is not closed here.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::unlink(path.constData());
        ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
        ::listen(fd, 16);
        m_listener = std::make_unique<xpc::Listener>(fd);
        // The default filter admits callers from this very process and user, which is what the
        // tests' own connections are.
        m_listener->setPeerFilter(
            filter ? std::move(filter) : [](const xpc::PeerCredentials &peer) { return peer.uid == ::getuid() && peer.pid == ::getpid(); });
        // The default handler echoes: "ping" with the arguments a and b is answered with the two
        // values "ping" and "a,b". Returning true keeps the caller connected.
        m_listener->setMessageHandler(handler ? std::move(handler)
                                              : [](const xpc::PeerCredentials &, const xpc::Request &request, xpc::Replier reply) {
                                                    reply(QVariantList{request.selector, request.arguments.join(QLatin1Char(','))});
                                                    return true;
                                                });
        // Has to run before the thread starts, so that the listener is fully set up when run()
        // begins and is not changed under it.
        if (configure) configure(*m_listener);
        m_thread = std::thread([this] { m_listener->run(); });
    }
    ~EchoService() { stop(); }

    // May be called more than once: after the first call the thread is no longer joinable and the
    // rest is skipped, so the destructor can follow an explicit stop. The order matters. The
    // listener is told to stop so that run() returns, then the thread is joined, and after that
    // the listener it was using is destroyed.
    void stop()
    {
        if (!m_thread.joinable()) return;
        m_listener->stop();
        m_thread.join();
        m_listener.reset();
    }

private:
    std::unique_ptr<xpc::Listener> m_listener;
    std::thread m_thread;
};

// What one connection reported, gathered across its worker thread.
struct Events {
    // Guards the two lists, which handlers append to while a test counts them. The two counters
    // are atomic and need no lock.
    std::mutex mutex;
    QList<QVariantList> replies;
    QList<xpc::Error::Code> errors;
    std::atomic_int interruptions{0};
    std::atomic_int invalidations{0};

    qsizetype replyCount()
    {
        std::lock_guard lock(mutex);
        return replies.size();
    }
    qsizetype errorCount()
    {
        std::lock_guard lock(mutex);
        return errors.size();
    }
};

// Both handlers are in place before resume(), so an early failure is not missed. They share
// ownership of the events, which therefore outlive a test that returns while a callback is still
// on its way.
std::shared_ptr<xpc::Connection> openConnection(const std::shared_ptr<Events> &events)
{
    auto connection = xpc::Connection::machService(name, xpc::Connection::privileged);
    connection->setInterruptionHandler([events] { ++events->interruptions; });
    connection->setInvalidationHandler([events] { ++events->invalidations; });
    connection->resume();
    return connection;
}

// Records the outcome of a message in one of two lists: its values on a reply, its code on an
// error. Tests then wait for the counts to reach what they expect.
void send(const std::shared_ptr<xpc::Connection> &connection, const std::shared_ptr<Events> &events, const QString &selector,
          const QStringList &args = {})
{
    connection->send(
        selector, args,
        [events](const QVariantList &values) {
            std::lock_guard lock(events->mutex);
            events->replies.append(values);
        },
        [events](const xpc::Error &error) {
            std::lock_guard lock(events->mutex);
            events->errors.append(error.code);
        });
}

// Opens a plain socket to the service, past the client class, so a test decides which bytes go out
// and when. Returns -1 on failure; otherwise the caller has to close the descriptor.
int connectRaw(const QString &root)
{
    const QByteArray path = QFile::encodeName(root + QStringLiteral("/var/run/") + name + QStringLiteral(".sock"));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What came back before the service closed or the time passed; closed tells which.
QByteArray readFor(int fd, int timeoutMs, bool *closed, qsizetype enough = -1)
{
    QByteArray received;
    *closed = false;
    char buffer[4096];
    // Counts rounds of at most 10 ms, not the clock: a round in which data arrives early still
    // costs 10. With 600 there are 60 rounds, so one quick read followed by silence waits about
    // 590 ms.
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // Zero is the end of the stream and a negative value an error such as a reset; both count
        // as closed. Bytes read earlier are still returned.
        if (got <= 0) {
            *closed = true;
            return received;
        }
        received.append(buffer, got);
        // With the default of -1 this never applies, and reading goes on until the peer closes or
        // the rounds run out.
        if (enough >= 0 && received.size() >= enough) return received;
    }
    return received;
}

// The id defaults to 1 because 0 marks a message that wants no reply.
QByteArray frame(const QString &selector, quint64 id = 1) { return xpc::encodeRequest({id, selector, {}}); }

} // namespace

class TstXpc : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test function. A new root means that no socket file of an earlier test can
    // be found, and replacing the pointer deletes the old directory.
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        qputenv("ZATRA_SYSTEM_ROOT", QFile::encodeName(m_root->path()));
    }

    void framesSurviveAnyCutOfTheStream()
    {
        const QByteArray stream = xpc::encodeRequest({7, QStringLiteral("a:b:"), {QStringLiteral("x"), QStringLiteral("ü\"\\")}})
                                  + xpc::encodeReply({7, {true, QStringLiteral("t"), QVariant()}})
                                  + xpc::encodeRefusal({QStringLiteral("no")});
        // The same three frames are fed in pieces of 1, 3 and 7 bytes and then in one piece, each
        // time to a new reader, and must come out the same.
        for (const qsizetype step : {qsizetype(1), qsizetype(3), qsizetype(7), stream.size()}) {
            xpc::FrameReader reader;
            QList<QByteArray> payloads;
            for (qsizetype at = 0; at < stream.size(); at += step) {
                // The last piece may be shorter than the step: 10 bytes in steps of 7 go in as 7
                // and 3.
                reader.append(stream.constData() + at, std::min(step, stream.size() - at));
                // One append may finish no frame or several, as the single large piece finishes
                // all three, so the reader is drained until it reports something other than a
                // frame.
                QByteArray payload;
                while (reader.next(&payload) == xpc::FrameReader::Status::Frame) payloads.append(payload);
            }
            QCOMPARE(payloads.size(), 3);
            const auto request = xpc::parseRequest(payloads[0]);
            QVERIFY(request);
            QCOMPARE(request->id, quint64(7));
            QCOMPARE(request->arguments, QStringList({QStringLiteral("x"), QStringLiteral("ü\"\\")}));
            const auto reply = xpc::parseServiceFrame(payloads[1]);
            QVERIFY(reply && std::holds_alternative<xpc::Reply>(*reply));
            // A null value keeps its place in the list; dropping it would shift the values behind
            // it.
            QCOMPARE(std::get<xpc::Reply>(*reply).values, QVariantList({true, QStringLiteral("t"), QVariant()}));
            QVERIFY(std::holds_alternative<xpc::Refusal>(*xpc::parseServiceFrame(payloads[2])));
            QCOMPARE(reader.buffered(), 0);
        }
    }

    void encodingRefusesWhatBreaksTheLimits()
    {
        // An empty result is how encoding reports a refusal. The argument alone fills the payload
        // limit here, so the text around it goes over. The next check leaves 1024 bytes for that
        // text and passes.
        QVERIFY(xpc::encodeRequest({1, QStringLiteral("s"), {QString(xpc::maxFramePayload, QLatin1Char('x'))}}).isEmpty());
        QVERIFY(!xpc::encodeRequest({1, QStringLiteral("s"), {QString(xpc::maxFramePayload - 1024, QLatin1Char('x'))}}).isEmpty());
        // 17 short arguments are far below the size limit, so this refusal is about their number.
        QVERIFY(xpc::encodeRequest({1, QStringLiteral("s"), QStringList(17, QStringLiteral("a"))}).isEmpty());
        // A number is refused as a reply value, while the bool, string and null in the stream test
        // are accepted.
        QVERIFY(xpc::encodeReply({1, {QVariant(3)}}).isEmpty());
        // A reply to id 0 (a message without reply) is never taken.
        QVERIFY(!xpc::parseServiceFrame(xpc::encodeReply({0, {}}).mid(xpc::frameHeaderBytes)));
    }

    void unreachableServiceInvalidatesForGood()
    {
        auto events = std::make_shared<Events>();
        const auto connection = openConnection(events);
        // No service exists yet, so there is nothing at the socket path to connect to.
        send(connection, events, QStringLiteral("ping"));
        QVERIFY(zatra::test::waitUntil([&] { return events->errorCount() == 1; }));
        // Compared without waiting: by the time the message's error is recorded, the invalidation
        // handler must already have run.
        QCOMPARE(events->invalidations, 1);

        // A service that comes up later is not reached on this connection.
        EchoService service(m_root->path());
        send(connection, events, QStringLiteral("ping"));
        // The second message must fail as well although a listener is now up. The invalidation
        // count stays at 1, so the handler is not called again for a connection that is already
        // invalid.
        QVERIFY(zatra::test::waitUntil([&] { return events->errorCount() == 2; }));
        QCOMPARE(events->replyCount(), 0);
        QCOMPARE(events->invalidations, 1);
        QCOMPARE(events->errors, QList<xpc::Error::Code>({xpc::Error::Code::invalid, xpc::Error::Code::invalid}));
    }

    void droppedServiceInterruptsAndComesBack()
    {
        // The service holds its reply to "hold" until the test lets it go, then drops the caller.
        auto events = std::make_shared<Events>();
        {
            // For "hold" the handler returns false without replying. That makes the listener drop
            // the caller, which the client sees as an interruption while a message is still
            // unanswered.
            EchoService service(m_root->path(), [](const xpc::PeerCredentials &, const xpc::Request &request, xpc::Replier reply) {
                if (request.selector == QLatin1String("hold")) return false;
                reply({request.selector});
                return true;
            });
            const auto connection = openConnection(events);
            send(connection, events, QStringLiteral("ping"));
            QVERIFY(zatra::test::waitUntil([&] { return events->replyCount() == 1; }));
            send(connection, events, QStringLiteral("hold"));
            QVERIFY(zatra::test::waitUntil([&] { return events->interruptions == 1; }));
            // Also compared without a wait, so the pending message's error has to be recorded
            // before the interruption is counted.
            QCOMPARE(events->errors, QList<xpc::Error::Code>({xpc::Error::Code::interrupted}));

            // The next message connects anew.
            send(connection, events, QStringLiteral("again"));
            QVERIFY(zatra::test::waitUntil([&] { return events->replyCount() == 2; }));
            QCOMPARE(events->replies.last(), QVariantList({QStringLiteral("again")}));
            // An interruption is not final: the connection was usable again and was never reported
            // as invalid.
            QCOMPARE(events->invalidations, 0);
        }
    }

    // Callers on several threads and reply handlers that send again: each
    // sender's messages arrive in its order and every one is answered once,
    // whether the caller or the worker wrote it.
    void messagesFromManyThreadsKeepEachSendersOrder()
    {
        // Guards the map, which the service's thread fills and the test reads at the end.
        QMutex seenLock;
        QHash<QString, QList<int>> seen;
        EchoService service(m_root->path(), [&](const xpc::PeerCredentials &, const xpc::Request &request, xpc::Replier reply) {
            {
                QMutexLocker lock(&seenLock);
                seen[request.selector].append(request.arguments.value(0).toInt());
            }
            // Sent after the entry is stored, so once a reply has been counted its message is sure
            // to be in the map.
            reply({request.selector, request.arguments.value(0)});
            return true;
        });
        auto events = std::make_shared<Events>();
        const auto connection = openConnection(events);
        constexpr int perSender = 300;
        std::atomic_int chained{0};
        // Each reply sends the next message from inside the reply handler, so this sender runs on
        // the connection's callbacks and not on a thread of its own. The lambda refers to locals
        // of this function, so the chain has to be finished before the function returns.
        std::function<void()> chain = [&] {
            // Calls 0 to 299 send a message. The call made by the last reply gets 300, sends
            // nothing and leaves the counter at 301.
            const int n = chained++;
            if (n >= perSender) return;
            connection->send(QStringLiteral("chain"), {QString::number(n)}, [&](const QVariantList &) { chain(); }, {});
        };
        chain();
        std::vector<std::thread> senders;
        for (int t = 0; t < 3; ++t)
            senders.emplace_back([&, t] {
                for (int i = 0; i < perSender; ++i) send(connection, events, QStringLiteral("thread%1").arg(t), {QString::number(i)});
            });
        for (std::thread &sender : senders) sender.join();
        // Three threads with 300 messages each give 900 replies in events. The chain's replies do
        // not go there; its end shows as a counter above 300.
        QVERIFY(zatra::test::waitUntil([&] { return events->replyCount() == 3 * perSender && chained > perSender; }));
        QCOMPARE(events->errorCount(), 0);
        QList<int> inOrder;
        for (int i = 0; i < perSender; ++i) inOrder.append(i);
        QMutexLocker lock(&seenLock);
        // Comparing with 0 to 299 in order finds lost, repeated and swapped messages alike. Order
        // between different senders is left open.
        for (const QString &sender :
             {QStringLiteral("thread0"), QStringLiteral("thread1"), QStringLiteral("thread2"), QStringLiteral("chain")})
            QCOMPARE(seen.value(sender), inOrder);
    }

    void refusedCallerIsInvalidated()
    {
        std::atomic_int handled{0};
        // The filter below turns away callers with this process's id, which covers the connection
        // made here.
        EchoService service(
            m_root->path(),
            [&handled](const xpc::PeerCredentials &, const xpc::Request &, xpc::Replier) {
                ++handled;
                return true;
            },
            [](const xpc::PeerCredentials &peer) { return peer.pid != ::getpid(); });
        auto events = std::make_shared<Events>();
        const auto connection = openConnection(events);
        send(connection, events, QStringLiteral("ping"));
        QVERIFY(zatra::test::waitUntil([&] { return events->invalidations == 1; }));
        // A separate wait, so the test does not depend on whether the error or the invalidation is
        // reported first.
        QVERIFY(zatra::test::waitUntil([&] { return events->errorCount() == 1; }));
        send(connection, events, QStringLiteral("ping"));
        QVERIFY(zatra::test::waitUntil([&] { return events->errorCount() == 2; }));
        // The message must not reach the handler, and the refusal must count as an invalidation
        // and not as an interruption, which would invite a new attempt.
        QCOMPARE(handled, 0);
        QCOMPARE(events->interruptions, 0);
    }

    void closingConnectionHandsOverWhatItHolds()
    {
        // A message without reply sent just before the connection goes still arrives.
        std::atomic_int received{0};
        EchoService service(m_root->path(), [&received](const xpc::PeerCredentials &, const xpc::Request &request, xpc::Replier) {
            if (request.selector == QLatin1String("last")) ++received;
            return true;
        });
        {
            // The inner scope drops the test's hold on the connection straight after the send,
            // while the service outside it keeps running to receive the message.
            auto events = std::make_shared<Events>();
            const auto connection = openConnection(events);
            // Empty reply and error handlers make this a message without reply, so nothing tells
            // the sender that it arrived; the service's counter has to show it.
            connection->send(QStringLiteral("last"), {}, {}, {});
        }
        QVERIFY(zatra::test::waitUntil([&] { return received == 1; }));
    }

private:
    std::unique_ptr<QTemporaryDir> m_root;

    void connectionsArePerUidCappedAndRootKeepsItsShare()
    {
        // Who each accepted caller is, in the order they connect.
        auto uids = std::make_shared<std::vector<uid_t>>();
        auto next = std::make_shared<std::atomic_size_t>(0);
        // The loop includes the cap itself, so uid 1000 appears once more than allowed, followed
        // by one caller with uid 0. If the cap were 4, indexes 0 to 3 would fit, 4 would be over
        // it and 5 would be root.
        for (size_t i = 0; i <= xpc::Listener::maxConnectionsPerUid; ++i) uids->push_back(1000);
        uids->push_back(0);
        EchoService service(
            m_root->path(), {}, [](const xpc::PeerCredentials &) { return true; },
            [uids, next](xpc::Listener &listener) {
                // Hands out the listed uids in place of those of the real socket peer, one for
                // each lookup. This matches the loop index because a caller is answered before the
                // next one connects. Past the end of the list it gives uid 0.
                listener.setCredentialLookup([uids, next](int) -> std::optional<xpc::PeerCredentials> {
                    const size_t i = (*next)++;
                    return xpc::PeerCredentials{1, i < uids->size() ? (*uids)[i] : uid_t(0), 0};
                });
            });
        // The sockets stay open until the end, so that they keep counting against the cap.
        std::vector<int> held;
        for (size_t i = 0; i < uids->size(); ++i) {
            const int fd = connectRaw(m_root->path());
            QVERIFY(fd >= 0);
            held.push_back(fd);
            const QByteArray request = frame(QStringLiteral("ping"));
            QCOMPARE(::write(fd, request.constData(), size_t(request.size())), ssize_t(request.size()));
            bool closed = false;
            const QByteArray answer = readFor(fd, 3000, &closed, 8);
            const bool overCap = i == xpc::Listener::maxConnectionsPerUid;
            QVERIFY2(answer.contains(overCap ? "\"error\"" : "\"reply\""),
                     qPrintable(QStringLiteral("caller %1: %2").arg(i).arg(QString::fromUtf8(answer))));
            if (overCap) {
                // Refused at accept: no slot is kept for it.
                readFor(fd, 3000, &closed);
                // The first read may have stopped at its eighth byte before the close was seen, so
                // the flag is taken from a second read.
                QVERIFY(closed);
            }
        }
        for (const int fd : held) ::close(fd);
    }

    void unfinishedFramesAreClosedButIdleConnectionsKept()
    {
        // The deadline is cut to 200 ms, so the waits of up to 3000 ms below leave ample room for
        // a slow machine.
        EchoService service(
            m_root->path(), {}, [](const xpc::PeerCredentials &) { return true; },
            [](xpc::Listener &listener) { listener.setFrameDeadline(std::chrono::milliseconds(200)); });
        const int silent = connectRaw(m_root->path());
        const int halfSent = connectRaw(m_root->path());
        const int established = connectRaw(m_root->path());
        QVERIFY(silent >= 0 && halfSent >= 0 && established >= 0);
        const QByteArray request = frame(QStringLiteral("ping"));
        // Six bytes are just part of a frame, so this caller has started one but not finished it.
        QCOMPARE(::write(halfSent, request.constData(), 6), ssize_t(6));
        QCOMPARE(::write(established, request.constData(), size_t(request.size())), ssize_t(request.size()));

        bool closed = false;
        readFor(silent, 3000, &closed);
        QVERIFY2(closed, "a caller that never sent a frame was kept");
        readFor(halfSent, 3000, &closed);
        QVERIFY2(closed, "a half-sent frame was kept");
        // Idle well past the deadline after a whole frame: still served.
        const QByteArray first = readFor(established, 600, &closed);
        QVERIFY(!closed && first.contains("\"reply\""));
        // A second whole request on the same socket shows that the connection still works, beyond
        // merely being open.
        QCOMPARE(::write(established, request.constData(), size_t(request.size())), ssize_t(request.size()));
        QVERIFY(readFor(established, 3000, &closed, 8).contains("\"reply\""));
        QVERIFY(!closed);
        for (const int fd : {silent, halfSent, established}) ::close(fd);
    }

    void floodingCallersDoNotStarveAnother()
    {
        std::atomic_int handled{0};
        // -1 means that "urgent" has not been handled yet; any value from 0 up is the count at
        // that moment.
        std::atomic_int handledWhenAnswered{-1};
        EchoService service(
            m_root->path(),
            [&](const xpc::PeerCredentials &, const xpc::Request &request, xpc::Replier reply) {
                // Counted before the snapshot, so the number stored for "urgent" includes that
                // message itself.
                ++handled;
                if (request.selector == QLatin1String("urgent")) handledWhenAnswered = handled.load();
                reply({});
                return true;
            },
            [](const xpc::PeerCredentials &) { return true; });
        constexpr int frames = 2000;
        QByteArray burst;
        // Ids start at 1, since a message with id 0 would get no reply and put less load on the
        // service.
        for (int i = 1; i <= frames; ++i) burst += frame(QStringLiteral("flood"), quint64(i));
        std::vector<int> flooders;
        std::vector<std::thread> writers;
        for (int i = 0; i < 4; ++i) {
            flooders.push_back(connectRaw(m_root->path()));
            // Nobody reads the replies: the flooders only push.
            writers.emplace_back([fd = flooders.back(), burst] {
                [[maybe_unused]] const ssize_t sent = ::send(fd, burst.constData(), size_t(burst.size()), MSG_NOSIGNAL);
            });
        }
        // Waits until the floods are well under way, so that "urgent" really competes with them.
        QVERIFY(zatra::test::waitUntil([&] { return handled > 100; }));
        const int fifth = connectRaw(m_root->path());
        const QByteArray urgent = frame(QStringLiteral("urgent"));
        QCOMPARE(::write(fifth, urgent.constData(), size_t(urgent.size())), ssize_t(urgent.size()));
        // The floods hold 4 times 2000, or 8000 frames. The check below asks for a count under
        // 7900, so at least 100 flood frames must still be waiting when "urgent" is handled.
        QVERIFY(zatra::test::waitUntil([&] { return handledWhenAnswered >= 0; }, 10000));
        // Served in its turn, not after the floods.
        QVERIFY2(handledWhenAnswered < 4 * frames - 100, qPrintable(QString::number(handledWhenAnswered)));
        // Shutdown comes first because a writer may be blocked in send, and joining it would then
        // hang. The descriptors are closed after the join, so that no thread still uses a number
        // the system could hand out again.
        for (const int fd : flooders) ::shutdown(fd, SHUT_RDWR);
        for (std::thread &writer : writers) writer.join();
        for (const int fd : flooders) ::close(fd);
        ::close(fifth);
    }
};

ZATRA_TEST_MAIN(TstXpc)
#include "tst_xpc.moc"
