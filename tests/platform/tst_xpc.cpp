#include "support/test_main.h"
#include "xpc/xpc_connection.h"
#include "xpc/xpc_frame.h"
#include "xpc/xpc_listener.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString name = QStringLiteral("com.example.echo");

// A service in this process: a listener on its own thread under a temp system root.
class EchoService {
public:
    explicit EchoService(const QString &root, xpc::Listener::MessageHandler handler = {}, xpc::Listener::PeerFilter filter = {})
    {
        QDir().mkpath(root + QStringLiteral("/var/run"));
        const QByteArray path = QFile::encodeName(root + QStringLiteral("/var/run/") + name + QStringLiteral(".sock"));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::unlink(path.constData());
        ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
        ::listen(fd, 16);
        m_listener = std::make_unique<xpc::Listener>(fd);
        m_listener->setPeerFilter(filter ? std::move(filter) : [](const xpc::PeerCredentials &peer) { return peer.uid == ::getuid() && peer.pid == ::getpid(); });
        m_listener->setMessageHandler(handler ? std::move(handler) : [](const xpc::PeerCredentials &, const xpc::Request &request, xpc::Replier reply) {
            reply(QVariantList{request.selector, request.arguments.join(QLatin1Char(','))});
            return true;
        });
        m_thread = std::thread([this] { m_listener->run(); });
    }
    ~EchoService() { stop(); }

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

std::shared_ptr<xpc::Connection> openConnection(const std::shared_ptr<Events> &events)
{
    auto connection = xpc::Connection::machService(name, xpc::Connection::privileged);
    connection->setInterruptionHandler([events] { ++events->interruptions; });
    connection->setInvalidationHandler([events] { ++events->invalidations; });
    connection->resume();
    return connection;
}

void send(const std::shared_ptr<xpc::Connection> &connection, const std::shared_ptr<Events> &events, const QString &selector, const QStringList &args = {})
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

} // namespace

class TstXpc : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        qputenv("ZATRA_SYSTEM_ROOT", QFile::encodeName(m_root->path()));
    }

    void framesSurviveAnyCutOfTheStream()
    {
        const QByteArray stream = xpc::encodeRequest({7, QStringLiteral("a:b:"), {QStringLiteral("x"), QStringLiteral("ü\"\\")}}) +
                                  xpc::encodeReply({7, {true, QStringLiteral("t"), QVariant()}}) + xpc::encodeRefusal({QStringLiteral("no")});
        for (const qsizetype step : {qsizetype(1), qsizetype(3), qsizetype(7), stream.size()}) {
            xpc::FrameReader reader;
            QList<QByteArray> payloads;
            for (qsizetype at = 0; at < stream.size(); at += step) {
                reader.append(stream.constData() + at, std::min(step, stream.size() - at));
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
            QCOMPARE(std::get<xpc::Reply>(*reply).values, QVariantList({true, QStringLiteral("t"), QVariant()}));
            QVERIFY(std::holds_alternative<xpc::Refusal>(*xpc::parseServiceFrame(payloads[2])));
            QCOMPARE(reader.buffered(), 0);
        }
    }

    void encodingRefusesWhatBreaksTheLimits()
    {
        QVERIFY(xpc::encodeRequest({1, QStringLiteral("s"), {QString(64 * 1024, QLatin1Char('x'))}}).isEmpty());
        QVERIFY(!xpc::encodeRequest({1, QStringLiteral("s"), {QString(60 * 1024, QLatin1Char('x'))}}).isEmpty());
        QVERIFY(xpc::encodeRequest({1, QStringLiteral("s"), QStringList(17, QStringLiteral("a"))}).isEmpty());
        QVERIFY(xpc::encodeReply({1, {QVariant(3)}}).isEmpty());
        // A reply to id 0 (a message without reply) is never taken.
        QVERIFY(!xpc::parseServiceFrame(xpc::encodeReply({0, {}}).mid(xpc::frameHeaderBytes)));
    }

    void unreachableServiceInvalidatesForGood()
    {
        auto events = std::make_shared<Events>();
        const auto connection = openConnection(events);
        send(connection, events, QStringLiteral("ping"));
        QVERIFY(zatra::test::waitUntil([&] { return events->errorCount() == 1; }));
        QCOMPARE(events->invalidations, 1);

        // A service that comes up later is not reached on this connection.
        EchoService service(m_root->path());
        send(connection, events, QStringLiteral("ping"));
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
            QCOMPARE(events->errors, QList<xpc::Error::Code>({xpc::Error::Code::interrupted}));

            // The next message connects anew.
            send(connection, events, QStringLiteral("again"));
            QVERIFY(zatra::test::waitUntil([&] { return events->replyCount() == 2; }));
            QCOMPARE(events->replies.last(), QVariantList({QStringLiteral("again")}));
            QCOMPARE(events->invalidations, 0);
        }
    }

    void refusedCallerIsInvalidated()
    {
        std::atomic_int handled{0};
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
        QVERIFY(zatra::test::waitUntil([&] { return events->errorCount() == 1; }));
        send(connection, events, QStringLiteral("ping"));
        QVERIFY(zatra::test::waitUntil([&] { return events->errorCount() == 2; }));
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
            auto events = std::make_shared<Events>();
            const auto connection = openConnection(events);
            connection->send(QStringLiteral("last"), {}, {}, {});
        }
        QVERIFY(zatra::test::waitUntil([&] { return received == 1; }));
    }

private:
    std::unique_ptr<QTemporaryDir> m_root;
};

ZATRA_TEST_MAIN(TstXpc)
#include "tst_xpc.moc"
