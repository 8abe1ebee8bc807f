/*
 * Starts a helper process inside a test root, sends it messages over its socket, and judges it by
 * its replies, its log and whether its process lives. A test sets up a HelperRoot, calls start()
 * and then activate(), and after that makes callers: Client goes through the xpc library, raw
 * sockets carry bytes that library would not send, and forked children speak as other users. The
 * helper's loaded core, settings and tunnel owner outlast a single message, so the order of
 * messages within a test matters. Replies arrive from another process and log lines may lag behind
 * them, hence the waits on log, process and counters. Tests that need two other users, or a file
 * given away, skip or change their shape when not run as root.
 */
#include "support/helper_root.h"
#include "support/test_environment.h"
#include "support/test_main.h"
#include "xpc/xpc_connection.h"
#include "xpc/xpc_frame.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <memory>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using zatra::test::HelperRoot;

namespace {

// The name Client connects by. Callers that work on plain sockets use the root's socketPath()
// instead, so both ways must lead to the same helper.
const QString service = QStringLiteral("com.orvanta.app.helper");

QString buildDir() { return zatra::test::TestEnvironment::buildDir(); }

// Builds the form in which the log shows personal texts: the prefix and the first 16 hex digits,
// which is 8 of the hash's 32 bytes. Expected log lines are made with it, so prefix and length
// must match what the helper writes. It hashes bytes, so a QString has to be turned into UTF-8
// first.
QString digest(const QByteArray &text)
{
    return QStringLiteral("sha256:") + QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex().left(16));
}

// Gives all 64 hex digits, unlike digest(), because the value goes into the coreSha256 setting. A
// file that cannot be opened gives an empty array, not an error.
QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex() : QByteArray();
}

// A caller of the helper service on one connection, waiting for each reply.
class Client {
public:
    // Both handlers are set before resume(), so an event that comes right after the start is
    // already counted. They capture this, so a Client has to stay where it was built; its atomic
    // members already rule out copying and moving.
    Client() : m_connection(xpc::Connection::machService(service, xpc::Connection::privileged))
    {
        m_connection->setInterruptionHandler([this] { ++interruptions; });
        m_connection->setInvalidationHandler([this] { ++invalidations; });
        m_connection->resume();
    }

    // The reply's values; none when the message failed or no reply came in time.
    std::optional<QVariantList> call(const QString &selector, const QStringList &arguments, int timeoutMs = 15000)
    {
        // The callbacks share ownership of the promise and the flag. A reply that comes after the
        // timeout therefore still finds them alive, although call() has long returned.
        auto result = std::make_shared<std::promise<std::optional<QVariantList>>>();
        // Setting a promise twice throws. exchange(true) returns the old value, so the first
        // callback finds false and sets the result, and a later one finds true and does nothing.
        auto settled = std::make_shared<std::atomic_bool>(false);
        std::future<std::optional<QVariantList>> answer = result->get_future();
        m_connection->send(
            selector, arguments,
            [result, settled](const QVariantList &values) {
                if (!settled->exchange(true)) result->set_value(values);
            },
            [result, settled](const xpc::Error &) {
                // A failed message gives nullopt, just as a timeout does. A reply without values
                // gives an empty list instead, so tests can tell "answered with nothing" from "not
                // answered".
                if (!settled->exchange(true)) result->set_value(std::nullopt);
            });
        if (answer.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready) return std::nullopt;
        return answer.get();
    }

    // Sends without handlers and returns at once, so a failure goes unnoticed here. A later call()
    // on the same connection serves as the barrier: once it is answered, the posts sent before it
    // have been taken in order.
    void post(const QString &selector, const QStringList &arguments) { m_connection->send(selector, arguments, {}, {}); }

    // Atomic, so that the handlers may count on one thread while a test compares on another. How
    // often each one fires tells a helper that ended, where the connection stays usable, from a
    // connection refused for good.
    std::atomic_int interruptions{0};
    std::atomic_int invalidations{0};

private:
    // Declared after the counters and so destroyed before them: this reference to the connection
    // is gone before the counters its handlers write to.
    std::shared_ptr<xpc::Connection> m_connection;
};

// Returns a connected socket that the caller must close, or -1 when the connect fails. The encoded
// path has to be shorter than sun_path, 108 bytes on Linux, because it is copied at its full
// length.
int connectRaw(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // The braces zero the whole address. memcpy brings no terminator, so the zero after the path
    // comes from here.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until the other end closes; false when it stays open past the timeout.
bool closedByPeer(int fd, QByteArray *received, int timeoutMs = 10000)
{
    char buffer[4096];
    // Every round costs 50 ms of the budget, even one in which data came at once. The default of
    // 10000 thus means at most 200 rounds, not a measured ten seconds.
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // Zero is a normal end of stream. An error counts as closed too, because a peer that
        // closes with bytes still unread makes this read fail with a reset instead of returning
        // zero.
        if (got <= 0) return true;
        received->append(buffer, got);
    }
    return false;
}

// Makes only the four length bytes, most significant first: 256 becomes 00 00 01 00. Being
// separate from rawFrame(), it can announce a length that no payload follows.
QByteArray header(quint32 length)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(length, bytes.data());
    return bytes;
}

// The length is right but the payload goes out as given, so a test can send broken JSON inside a
// well-formed frame.
QByteArray rawFrame(const QByteArray &payload) { return header(quint32(payload.size())) + payload; }

// Encodes with the library's own encoder, so the frame is well formed whatever the texts say. The
// id matters to a caller that matches replies: ConnectionAs::call() passes a running number, its
// post() passes 0.
QByteArray requestFrame(const QString &selector, const QStringList &arguments, quint64 id = 1)
{
    return xpc::encodeRequest({id, selector, arguments});
}

// Connects from a child process as another user and tells what the service did:
// 0 refused it, 1 answered it, 2 closed without a word, 3 and up the child failed.
int callAsOtherUser(const QString &socketPath, const QByteArray &frame, std::optional<uid_t> uid)
{
    // Encoded before the fork, because the conversion may allocate memory and the child must not.
    const QByteArray path = QFile::encodeName(socketPath);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        if (uid && (::setgid(*uid) != 0 || ::setuid(*uid) != 0)) ::_exit(3);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) ::_exit(4);
        // A short or failed write is told apart from a refusal by its own exit code. A test
        // expecting 0 therefore cannot pass because the request never left.
        if (::write(fd, frame.constData(), size_t(frame.size())) != frame.size()) ::_exit(5);
        static char received[4096];
        size_t total = 0;
        for (int waited = 0; waited < 10000 && total < sizeof received; waited += 50) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t got = ::read(fd, received + total, sizeof received - total);
            if (got <= 0) break;
            total += size_t(got);
        }
        // The quotes belong to the search, which makes each word 7 bytes long. "error" is looked
        // for first, so an answer that held both words would count as a refusal. The bytes are
        // searched as they came, without taking frames apart.
        if (::memmem(received, total, "\"error\"", 7)) ::_exit(0);
        if (::memmem(received, total, "\"reply\"", 7)) ::_exit(1);
        ::_exit(2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child's own codes run from 0 to 5, so 99 stands apart for a child that a signal ended.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// A connection to the helper made by a child process running as another
// user; the test speaks over it frame by frame through a socket pair.
class ConnectionAs {
public:
    // Forks the relay and keeps one end of the socket pair. If the pair cannot be made, m_fd stays
    // -1 and m_pid 0; then call() gives nullopt because its write fails, and close() has nothing
    // to do.
    ConnectionAs(const QString &socketPath, uid_t uid)
    {
        const QByteArray path = QFile::encodeName(socketPath);
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            // The test's ends (this one's and other relays') close only when no child holds them.
            for (int fd = 3; fd < 1024; ++fd) {
                // SOCK_CLOEXEC acts on exec, not on fork, so the child has to close the copies by
                // hand. If a later relay still held another connection's test end, that relay
                // would see no end of stream and close() would wait for it forever.
                if (fd != pair[1]) ::close(fd);
            }
            // relay() does not return, so the child cannot run on into the parent's part of the
            // constructor and then into the test.
            relay(pair[1], path, uid);
        }
        ::close(pair[1]);
        // By now the parent's copy of the relay's end is closed. When the relay exits, reads on
        // this socket therefore report the end of the stream instead of waiting on.
        m_fd = pair[0];
    }
    ~ConnectionAs() { close(); }

    // The socket is closed before the wait. The relay polls without a timeout and leaves only when
    // one side closes, so the other order would hang. After the return the relay has exited and
    // its connection to the helper is closed with it, which the test of a dropped connection
    // builds on. Calling it again does nothing.
    void close()
    {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }

    // The reply's values; none when the helper closed or did not answer in time.
    std::optional<QVariantList> call(const QString &selector, const QStringList &arguments)
    {
        // Counts up before use, so the first call has id 1 and 0 is left to post().
        const quint64 id = ++m_nextId;
        const QByteArray frame = requestFrame(selector, arguments, id);
        if (::write(m_fd, frame.constData(), size_t(frame.size())) != frame.size()) return std::nullopt;
        char buffer[4096];
        // Only silent polls use up the time. A helper that keeps sending frames for other ids does
        // not shorten the wait for the right one.
        for (int waited = 0; waited < 10000;) {
            QByteArray payload;
            // Asks the reader before the socket: one read may bring two frames, and poll() would
            // say nothing about the second, which already sits in the reader.
            if (m_reader.next(&payload) == xpc::FrameReader::Status::Frame) {
                const auto parsed = xpc::parseServiceFrame(payload);
                // A frame that cannot be parsed, or is something other than a reply, ends the call
                // with nullopt. An error from the helper therefore looks the same as silence to
                // the caller.
                const auto *reply = parsed ? std::get_if<xpc::Reply>(&*parsed) : nullptr;
                if (!reply) return std::nullopt;
                // A reply with another id, such as a late one to a call that timed out, is dropped
                // and the search goes on.
                if (reply->id == id) return reply->values;
                continue;
            }
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                waited += 50;
                continue;
            }
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got <= 0) return std::nullopt;
            m_reader.append(buffer, got);
        }
        return std::nullopt;
    }

    // Uses id 0, which no call() waits for, so an answer to it could not be taken for another
    // message's. A failed write is ignored; the test finds out from the missing effect.
    void post(const QString &selector, const QStringList &arguments)
    {
        const QByteArray frame = requestFrame(selector, arguments, 0);
        [[maybe_unused]] const ssize_t written = ::write(m_fd, frame.constData(), size_t(frame.size()));
    }

private:
    // The child: connects as uid and copies bytes both ways until either side closes.
    [[noreturn]] static void relay(int test, const QByteArray &path, uid_t uid)
    {
        // Only async-signal-safe calls from here on.
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(3);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        const int helper = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (helper < 0 || ::connect(helper, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) ::_exit(4);
        // Bytes are passed on in whatever pieces they come. A frame may be split here, and the
        // reader on the far side joins it again.
        static char buffer[64 * 1024];
        for (;;) {
            pollfd fds[2] = {{test, POLLIN, 0}, {helper, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) ::_exit(5);
            for (int i = 0; i < 2; ++i) {
                // Hang-up and error lead to a read as well. Bytes sent before the hang-up are
                // still passed on, and the relay ends once the read gives nothing.
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
                // Exiting closes both sockets at once, which is how a close on one side reaches
                // the other.
                if (got <= 0) ::_exit(0);
                if (::write(fds[1 - i].fd, buffer, size_t(got)) != got) ::_exit(0);
            }
        }
    }

    int m_fd = -1;
    // Zero means there is no child to wait for. The test for more than zero in close() also passes
    // over the -1 of a failed fork.
    pid_t m_pid = 0;
    quint64 m_nextId = 0;
    // Lives as long as the connection, so part of a frame, or a frame behind the awaited one, is
    // kept for the next call.
    xpc::FrameReader m_reader;
};

// What a user sends to start a tunnel through its own node.
QList<QStringList> tunnelStart(const QString &dylib, const QString &node)
{
    // The order is the one the core needs: device, token, node, then "on". In each list the
    // selector comes first and its arguments follow. The node also serves as the user name and
    // gives the token, so "a.example" sends "t-a.example" and two users' settings never look
    // alike. One test takes just the first three, so "on" has to stay last.
    return {
        {QStringLiteral("tunnelInit:deviceApp:deviceName:deviceBrand:deviceModel:deviceOsVersion:completion:"), dylib,
         QStringLiteral("zatra"), QStringLiteral("mac"), QStringLiteral("apple"), QStringLiteral("m"), QStringLiteral("14")},
        {QStringLiteral("setToken:app:uid:token:device:version:completion:"), dylib, QStringLiteral("zatra"), node,
         QStringLiteral("t-") + node, QStringLiteral("d1"), QStringLiteral("1.2.0")},
        {QStringLiteral("setHive:ip:port:hive:ipv6Enable:completion:"), dylib, QStringLiteral("::1"), QStringLiteral("443"), node,
         QStringLiteral("off")},
        {QStringLiteral("iosOn::completion:"), dylib, QStringLiteral("0")},
    };
}

// A helper that two other users (and root) may call, for the owner rule.
struct TwoUsers {
    // Numbers are enough, since setuid() needs no account of that name. The tests also spell 60001
    // and 60002 out in the log lines they expect, so a change here has to be made there too.
    static constexpr uid_t owner = 60001, other = 60002;
    // Success is a reply without values, refusal a reply of false and a code. A caller that got no
    // reply has nullopt, which equals neither.
    static inline const QVariantList done{}, refused{false, QStringLiteral("tunnel_owned")};

    // A constructor cannot fail a test by itself, so it leaves the reason in error. A test has to
    // check that for emptiness before it uses the rest.
    TwoUsers() : root(buildDir(), options())
    {
        // The other users must be able to pass through the root's folder to reach the socket.
        // Without this they would fail to connect, and the owner rule would never be asked.
        if (::chmod(QFile::encodeName(root.root()).constData(), 0755) != 0) error = QStringLiteral("chmod failed");
        else if (root.start(&error)) root.activate();
    }

    // Waits, because the line comes from another process. The whole line has to match, since
    // contains() on a list compares entire entries.
    bool logHas(const QString &line) const
    {
        return root.waitForLog([&](const QStringList &log) { return log.contains(line); });
    }
    // True means each message was answered with an empty reply, not that a tunnel runs: "on" gets
    // the same reply when the core refuses to start. Tests that need the tunnel itself look for
    // its line in the log.
    bool startAs(ConnectionAs &connection, const QString &node) const
    {
        for (const QStringList &message : tunnelStart(root.dylib(), node)) {
            if (connection.call(message.first(), message.mid(1)) != done) return false;
        }
        return true;
    }
    // The line the helper writes when it starts uid's tunnel through node.
    static QString through(uid_t uid, const QString &node)
    {
        return QStringLiteral("starting the tunnel of uid %1 through %2").arg(uid).arg(digest(node.toUtf8()));
    }

    QString error;
    HelperRoot root;

private:
    // Static, because it runs while root is still being built from its result.
    static HelperRoot::Options options()
    {
        HelperRoot::Options options;
        options.allowedUsers = QList<uid_t>{owner, other};
        return options;
    }
};

} // namespace

// Each test builds its own root and helper, so nothing carries over and the tests can run in any
// order or alone.
class TstHelperService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Follows one caller through a whole life of the helper: its start, the setup, a tunnel
    // switched on and off, a burst of messages, the exit and the next start. The log's message
    // lines are compared as a complete list, so a call added before that comparison has to be
    // added to the expected lines at the same place.
    void answersEveryMessageInTheOrderSent()
    {
        HelperRoot root(buildDir());
        QString error;
        QVERIFY2(root.start(&error), qPrintable(error));
        root.activate();
        const QString dylib = root.dylib();
        // launchd starts the helper for its first caller, not before.
        QCOMPARE(root.helperPid(), 0);
        Client client;

        // The first message, and so the one that starts the helper. Its process id, taken
        // afterwards, later shows that a different process answers.
        const auto version = client.call(QStringLiteral("getVersionWithCompletion:"), {});
        QVERIFY(version);
        QCOMPARE(version->size(), 2);
        QVERIFY(!version->at(0).toString().isEmpty() && !version->at(1).toString().isEmpty());
        const pid_t firstPid = root.helperPid();
        QVERIFY(firstPid != 0);

        QCOMPARE(client.call(QStringLiteral("access:completion:"), {dylib}), QVariantList({true, QString(), QString()}));
        // The core refuses to start before it has a device, a token and a node.
        QCOMPARE(client.call(QStringLiteral("iosOn::completion:"), {dylib, QStringLiteral("0")}), QVariantList());
        // "On" stands after the settings and "off" after "on", so the log must show the tunnel
        // running first and stopped later. The personal values among these texts come back below
        // as digests.
        const QStringList setup[] = {
            {QStringLiteral("tunnelInit:deviceApp:deviceName:deviceBrand:deviceModel:deviceOsVersion:completion:"), dylib,
             QStringLiteral("zatra"), QStringLiteral("mac"), QStringLiteral("apple"), QStringLiteral("macbookpro18,1"),
             QStringLiteral("14.1")},
            {QStringLiteral("setToken:app:uid:token:device:version:completion:"), dylib, QStringLiteral("zatra"), QStringLiteral("ann"),
             QStringLiteral("s3cret-token"), QStringLiteral("d1"), QStringLiteral("1.2.0")},
            {QStringLiteral("setHive:ip:port:hive:ipv6Enable:completion:"), dylib, QStringLiteral("::1"), QStringLiteral("443"),
             QStringLiteral("node.example"), QStringLiteral("off")},
            {QStringLiteral("setForce:state:completion:"), dylib, QStringLiteral("off")},
            {QStringLiteral("setRule:rules:completion:"), dylib, QString()},
            {QStringLiteral("iosOn::completion:"), dylib, QStringLiteral("1")},
            {QStringLiteral("iosOff:completion:"), dylib},
        };
        for (const QStringList &message : setup) QCOMPARE(client.call(message.first(), message.mid(1)), QVariantList());
        QCOMPARE(client.call(QStringLiteral("getTunnelVersion:completion:"), {dylib}), QVariantList({QStringLiteral("1.0.0")}));

        // Messages sent back to back take effect in the order sent.
        for (int i = 0; i < 100; ++i) client.post(QStringLiteral("setRule:rules:completion:"), {dylib, QString::number(i)});
        // Rules are held only to the frame cap, not to the length of a name.
        const QString longRules(40000, QLatin1Char('r'));
        // Sent as a call rather than a post: its reply shows that the hundred messages ahead of it
        // were handled, so the log can be read in full.
        QCOMPARE(client.call(QStringLiteral("setRule:rules:completion:"), {dylib, longRules}), QVariantList());

        const QStringList log = root.helperLog();
        // The token may appear only as its digest. The plain text is searched for in the entire
        // log, not just in the message lines.
        QVERIFY2(!log.join(QLatin1Char('\n')).contains(QStringLiteral("s3cret-token")), "the token reached the log");
        QVERIFY(log.contains(QStringLiteral("tunnel not started: uid %1 sent no init").arg(::getuid())));
        // indexOf() gives -1 for a line that is absent. With "tunnel running" missing and "tunnel
        // stopped" at 5, -1 < 5 would pass, so the next check rules that out.
        QVERIFY(log.indexOf(QStringLiteral("tunnel running")) < log.indexOf(QStringLiteral("tunnel stopped")));
        QVERIFY(log.indexOf(QStringLiteral("tunnel running")) >= 0);

        const QStringList messages = root.messages();
        const QString path = QStringLiteral("\"") + dylib + QStringLiteral("\"");
        // Shows which texts are logged as they are and which as digests. App, brand, versions,
        // port and the on and off switches stay readable; device name and model, user, token,
        // device id, address and node do not. Giving arg() several texts at once fills the places
        // in one pass, so a percent sign inside a path is not taken for another place.
        QStringList expected{
            QStringLiteral("getVersionWithCompletion: []"),
            QStringLiteral("access:completion: [%1]").arg(path),
            QStringLiteral("iosOn::completion: [%1,\"0\"]").arg(path),
            QStringLiteral("tunnelInit:deviceApp:deviceName:deviceBrand:deviceModel:deviceOsVersion:completion: "
                           "[%1,\"zatra\",\"%2\",\"apple\",\"%3\",\"14.1\"]")
                .arg(path, digest("mac"), digest("macbookpro18,1")),
            QStringLiteral("setToken:app:uid:token:device:version:completion: [%1,\"zatra\",\"%2\",\"%3\",\"%4\",\"1.2.0\"]")
                .arg(path, digest("ann"), digest("s3cret-token"), digest("d1")),
            QStringLiteral("setHive:ip:port:hive:ipv6Enable:completion: [%1,\"%2\",\"443\",\"%3\",\"off\"]")
                .arg(path, digest("::1"), digest("node.example")),
            QStringLiteral("setForce:state:completion: [%1,\"off\"]").arg(path),
            QStringLiteral("setRule:rules:completion: [%1,\"\"]").arg(path),
            QStringLiteral("iosOn::completion: [%1,\"1\"]").arg(path),
            QStringLiteral("iosOff:completion: [%1]").arg(path),
            QStringLiteral("getTunnelVersion:completion: [%1]").arg(path),
        };
        // The number in each rule text is its place in the burst, so a swapped, lost or repeated
        // message changes the list.
        for (int i = 0; i < 100; ++i) expected.append(QStringLiteral("setRule:rules:completion: [%1,\"%2\"]").arg(path).arg(i));
        // Long texts are cut in the log.
        expected.append(QStringLiteral("setRule:rules:completion: [%1,\"%2…(40000 characters, %3)\"]")
                            .arg(path, longRules.left(256), digest(longRules.toUtf8())));
        // Compares the whole list, not single entries, which makes the order part of the check.
        QCOMPARE(messages, expected);

        // exitHelper ends the helper; the next message on the same connection reaches a new one.
        client.post(QStringLiteral("exitHelper"), {});
        QVERIFY(root.waitForHelper(false));
        // The end of the helper counts as one interruption, not as an invalidation, so the same
        // Client can send again.
        QVERIFY(zatra::test::waitUntil([&] { return client.interruptions == 1; }));
        // launchd starts a helper within milliseconds of a connection.
        zatra::test::expectNothingFor(300, "a helper started before a message");
        QCOMPARE(root.helperPid(), 0);
        // The new process has loaded nothing yet and gets no access message first. The path in
        // this message is enough for it to find the core and give its version.
        QCOMPARE(client.call(QStringLiteral("getTunnelVersion:completion:"), {dylib}), QVariantList({QStringLiteral("1.0.0")}));
        QVERIFY(root.helperPid() != 0 && root.helperPid() != firstPid);
        QCOMPARE(client.invalidations, 0);
    }

    // setup names what is done to the files before the first message, path is what the caller
    // sends, and code is the expected refusal, empty when the core must load. The placeholders in
    // path are filled in by the test, because the root's folder is not known here.
    void loadsOnlyTheInstalledBundlesCoreLibrary_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("code");

        QTest::newRow("the bundle's library") << ""
                                              << "<bundle>/Contents/Frameworks/core.dylib"
                                              << "";
        // The file the path leads to decides, not the spelling: dots and a step back still end at
        // the bundle's library.
        QTest::newRow("the same file by another way") << ""
                                                      << "<bundle>/Contents/MacOS/../Frameworks/./core.dylib"
                                                      << "";
        // The copy has the same content as the real library, so this row shows that the right
        // content in another place is not enough.
        QTest::newRow("a copy elsewhere") << "copy"
                                          << "<root>/tmp/core.dylib"
                                          << "core_not_allowed";
        // The mirror case of the dotted path: here the text lies inside the bundle, but the file
        // behind it lies outside.
        QTest::newRow("a link to a copy, inside the bundle") << "link"
                                                             << "<bundle>/Contents/Frameworks/other.dylib"
                                                             << "core_not_allowed";
        QTest::newRow("a missing file") << ""
                                        << "<root>/nothing.dylib"
                                        << "core_not_allowed";
        QTest::newRow("a relative path") << ""
                                         << "core.dylib"
                                         << "core_not_allowed";
        QTest::newRow("the empty path") << ""
                                        << ""
                                        << "core_not_allowed";
        QTest::newRow("a bundle without its library") << "no core"
                                                      << "<bundle>/Contents/Frameworks/core.dylib"
                                                      << "core_missing";
        QTest::newRow("a bundle file that is no library") << "garbage"
                                                          << "<bundle>/Contents/Frameworks/core.dylib"
                                                          << "core_not_loaded";
        QTest::newRow("the bundle's library is a link") << "symlink"
                                                        << "<bundle>/Contents/Frameworks/core.dylib"
                                                        << "core_not_trusted";
        QTest::newRow("in a folder others can write") << "open folder"
                                                      << "<bundle>/Contents/Frameworks/core.dylib"
                                                      << "core_not_trusted";
        // Anyone may write to this folder as well, but its sticky bit keeps users from renaming or
        // removing files they do not own, so root's library cannot be swapped. That is why mode
        // 01777 passes where 0777 fails.
        QTest::newRow("in a sticky folder, owned by root") << "sticky folder"
                                                           << "<bundle>/Contents/Frameworks/core.dylib"
                                                           << "";
        QTest::newRow("owned by another user") << "other owner"
                                               << "<bundle>/Contents/Frameworks/core.dylib"
                                               << "core_not_trusted";
        // The rows whose setup starts with "copy" and a further word use a second library outside
        // the bundle, recorded in the settings by path and hash. Which of the two files changes
        // afterwards decides between the codes.
        QTest::newRow("a user's bundle with the installed copy") << "copy current"
                                                                 << "<bundle>/Contents/Frameworks/core.dylib"
                                                                 << "";
        QTest::newRow("a user's bundle updated since install") << "copy outdated"
                                                               << "<bundle>/Contents/Frameworks/core.dylib"
                                                               << "core_outdated";
        QTest::newRow("an installed copy changed since install") << "copy changed"
                                                                 << "<bundle>/Contents/Frameworks/core.dylib"
                                                                 << "core_not_trusted";
    }

    void loadsOnlyTheInstalledBundlesCoreLibrary()
    {
        QFETCH(QString, setup);
        QFETCH(QString, path);
        QFETCH(QString, code);

        const bool root0 = ::geteuid() == 0;
        if ((setup == QLatin1String("other owner")) && !root0)
            QSKIP("needs root to give the file away; the trust rule's own test covers it");
        const QString core = buildDir() + QStringLiteral("/corelib/core.dylib");
        HelperRoot::Options options;
        options.withCoreLibrary = setup != QLatin1String("no core");
        const QString installedCopy = QStringLiteral("/Library/PrivilegedHelperTools/com.orvanta.app.helper.core.dylib");
        // The plain "copy" row matches too and gets the hash, but no coreCopy path. Below, its own
        // branch comes before the one for the longer names, so the order of those branches must
        // stay.
        if (setup.startsWith(QLatin1String("copy")))
            options.extraSettings = {{QStringLiteral("coreSha256"), QString::fromLatin1(sha256Of(core))}};
        // The helper does not run yet; it starts with the first message. All changes to files and
        // settings therefore have to be finished before the Client calls.
        HelperRoot root(buildDir(), options);
        QString error;
        QVERIFY2(root.start(&error), qPrintable(error));
        root.activate();
        if (setup == QLatin1String("copy")) {
            QDir().mkpath(root.root() + QStringLiteral("/tmp"));
            QVERIFY(QFile::copy(core, root.root() + QStringLiteral("/tmp/core.dylib")));
        } else if (setup == QLatin1String("link")) {
            QVERIFY(QFile::copy(core, root.root() + QStringLiteral("/other.dylib")));
            QVERIFY(QFile::link(root.root() + QStringLiteral("/other.dylib"),
                                root.bundleContents() + QStringLiteral("/Frameworks/other.dylib")));
        } else if (setup == QLatin1String("garbage")) {
            // The file stays in its place with its owner and only its content is replaced, so the
            // check of the place passes and the loading itself fails.
            QFile file(root.dylib());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("not a shared object");
        } else if (setup == QLatin1String("symlink")) {
            QVERIFY(QFile::copy(core, root.root() + QStringLiteral("/other.dylib")));
            QVERIFY(QFile::remove(root.dylib()));
            QVERIFY(QFile::link(root.root() + QStringLiteral("/other.dylib"), root.dylib()));
        } else if (setup == QLatin1String("open folder") || setup == QLatin1String("sticky folder")) {
            // The two rows differ in nothing but the sticky bit.
            const mode_t mode = setup == QLatin1String("open folder") ? 0777 : 01777;
            QCOMPARE(::chmod(QFile::encodeName(root.bundleContents() + QStringLiteral("/Frameworks")).constData(), mode), 0);
        } else if (setup == QLatin1String("other owner")) {
            QCOMPARE(::chown(QFile::encodeName(root.dylib()).constData(), 65534, 65534), 0);
        } else if (setup.startsWith(QLatin1String("copy"))) {
            // The copy's path is known once the root exists; the helper reads its settings when it first starts.
            QVERIFY(QFile::copy(core, root.root() + installedCopy));
            // Reads the settings that start() left, adds one key and writes everything back, so
            // the other settings stay as they were.
            QJsonObject settings = QJsonDocument::fromJson([&] {
                                       QFile f(root.settingsPath());
                                       f.open(QIODevice::ReadOnly);
                                       return f.readAll();
                                   }())
                                       .object();
            settings.insert(QStringLiteral("coreCopy"), root.root() + installedCopy);
            QFile f(root.settingsPath());
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(QJsonDocument(settings).toJson());
            // Closed here, not at the end of the block, so that the settings are on disk before
            // the helper could read them.
            f.close();
            // The bundle belongs to its user; only the copy root placed is ever loaded.
            if (root0) QCOMPARE(::chown(QFile::encodeName(root.dylib()).constData(), 65534, 65534), 0);
            // A changed bundle file no longer equals the copy, which gives core_outdated. A
            // changed copy no longer has the hash in the settings, which gives core_not_trusted.
            // The "copy current" row changes neither and loads.
            const QString changed = setup == QLatin1String("copy outdated")  ? root.dylib()
                                    : setup == QLatin1String("copy changed") ? root.root() + installedCopy
                                                                             : QString();
            if (!changed.isEmpty()) {
                QFile file(changed);
                QVERIFY(file.open(QIODevice::Append));
                // One byte more is enough for another hash. The file was copied and hashed before
                // this, so only the chosen one departs from the recorded hash.
                file.write("x");
            }
        }
        path.replace(QStringLiteral("<bundle>"), root.bundle()).replace(QStringLiteral("<root>"), root.root());

        Client client;
        // The first message of the test: it starts the helper, which now meets the files as
        // prepared above.
        const auto access = client.call(QStringLiteral("access:completion:"), {path});
        QVERIFY(access);
        if (code.isEmpty()) {
            QCOMPARE(*access, QVariantList({true, QString(), QString()}));
            return;
        }
        // The refusal repeats the path as the caller sent it, not a resolved one.
        QCOMPARE(*access, QVariantList({false, code, path}));
        // Other messages with that path still get their reply, and change nothing.
        QCOMPARE(client.call(QStringLiteral("getTunnelVersion:completion:"), {path}), QVariantList({QVariant()}));
        // The same empty reply comes when the core is there but refuses, so the reply proves
        // little. The two log checks below tell the cases apart: "ignored" must be there, and the
        // line of a refused start must not.
        QCOMPARE(client.call(QStringLiteral("iosOn::completion:"), {path, QStringLiteral("0")}), QVariantList());
        QVERIFY(root.helperLog().contains(QStringLiteral("ignored: ") + code));
        QVERIFY(!root.helperLog().join(QLatin1Char('\n')).contains(QStringLiteral("tunnel not started")));
    }

    void offAndExitActOnTheLoadedCoreAfterTheBundleMoved_data()
    {
        QTest::addColumn<QString>("selector");
        QTest::newRow("off") << "iosOff:completion:";
        QTest::newRow("exitHelper") << "exitHelper";
    }

    // After the move the path in the message leads nowhere. A helper that checked it again before
    // stopping would ignore the message and leave the tunnel running, so both ways to stop must
    // act on the core already in memory.
    void offAndExitActOnTheLoadedCoreAfterTheBundleMoved()
    {
        QFETCH(QString, selector);
        HelperRoot root(buildDir());
        QString error;
        QVERIFY2(root.start(&error), qPrintable(error));
        root.activate();
        // Taken before the move and sent again after it, on purpose.
        const QString dylib = root.dylib();
        Client client;
        QCOMPARE(client.call(QStringLiteral("access:completion:"), {dylib}), QVariantList({true, QString(), QString()}));
        const QStringList setup[] = {
            {QStringLiteral("tunnelInit:deviceApp:deviceName:deviceBrand:deviceModel:deviceOsVersion:completion:"), dylib,
             QStringLiteral("zatra"), QStringLiteral("mac"), QStringLiteral("apple"), QStringLiteral("m"), QStringLiteral("14")},
            {QStringLiteral("setToken:app:uid:token:device:version:completion:"), dylib, QStringLiteral("zatra"), QStringLiteral("ann"),
             QStringLiteral("t"), QStringLiteral("d1"), QStringLiteral("1.2.0")},
            {QStringLiteral("setHive:ip:port:hive:ipv6Enable:completion:"), dylib, QStringLiteral("::1"), QStringLiteral("443"),
             QStringLiteral("n"), QStringLiteral("off")},
            {QStringLiteral("iosOn::completion:"), dylib, QStringLiteral("0")},
        };
        for (const QStringList &message : setup) QCOMPARE(client.call(message.first(), message.mid(1)), QVariantList());
        QVERIFY(root.helperLog().contains(QStringLiteral("tunnel running")));

        // The app is moved away while connected.
        QVERIFY(QDir().rename(root.bundle(), root.bundle() + QStringLiteral(".moved")));
        // Marks the log's length, so that the checks below see only what the stop itself wrote.
        const qsizetype before = root.helperLog().size();
        if (selector == QLatin1String("exitHelper")) {
            client.post(selector, {});
            // exitHelper is posted without waiting for a reply, so the end of the process is the
            // sign that it was handled.
            QVERIFY(root.waitForHelper(false));
        } else {
            QCOMPARE(client.call(selector, {dylib}), QVariantList());
        }
        const QStringList after = root.helperLog().mid(before);
        QVERIFY2(after.contains(QStringLiteral("tunnel stopped")), qPrintable(after.join(QLatin1Char('\n'))));
        QVERIFY(!after.join(QLatin1Char('\n')).contains(QStringLiteral("ignored")));
    }

    // Has two forms. As root, a child turns into another user and is refused while root is served.
    // Without root nobody can change user, so the caller keeps its uid and the settings leave that
    // uid out.
    void refusesCallersOfOtherUsers()
    {
        // As root the caller becomes nobody; otherwise this user is left out of the settings.
        const bool root = ::geteuid() == 0;
        HelperRoot::Options options;
        if (!root) options.allowedUsers = QList<uid_t>{};
        HelperRoot system(buildDir(), options);
        // The other user needs to pass through this folder. Otherwise its connect would fail with
        // exit code 4 and the helper's refusal would not be tested.
        QFile::setPermissions(system.root(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                                 | QFile::ReadOther | QFile::ExeOther);
        QString error;
        QVERIFY2(system.start(&error), qPrintable(error));
        system.activate();

        // Without a value the child skips the change of user and calls as the one running the
        // test.
        const std::optional<uid_t> other = root ? std::optional<uid_t>(65534) : std::nullopt;
        const uid_t otherUid = other.value_or(::getuid());
        QCOMPARE(callAsOtherUser(system.socketPath(), requestFrame(QStringLiteral("access:completion:"), {system.dylib()}), other), 0);
        // The space at the end closes the number, so a search for uid 1000 does not match uid
        // 10001.
        const QString refusal = QStringLiteral("refused a caller with uid %1 ").arg(otherUid);
        QVERIFY(system.waitForLog([&](const QStringList &log) { return log.join(QLatin1Char('\n')).contains(refusal); }));
        // A refused caller's request must not show up as a handled message, although its frame was
        // complete and valid.
        QVERIFY(system.messages().isEmpty());

        // The xpc client sees the refusal as an invalid connection.
        if (!root) {
            Client client;
            QCOMPARE(client.call(QStringLiteral("access:completion:"), {system.dylib()}), std::nullopt);
            QVERIFY(zatra::test::waitUntil([&] { return client.invalidations == 1; }));
            // A second call on the refused connection fails as well, and the count stays at one:
            // the invalidation is told once, not for each message.
            QCOMPARE(client.call(QStringLiteral("access:completion:"), {system.dylib()}), std::nullopt);
            QCOMPARE(client.invalidations, 1);
        } else {
            // Root is still answered by the same helper, so the refusal above was due to the uid
            // and not to a helper that refuses everyone.
            Client client;
            QCOMPARE(client.call(QStringLiteral("access:completion:"), {system.dylib()}), QVariantList({true, QString(), QString()}));
        }
    }

    // Walks the ownership through its whole course: the first user's "on" takes it, others are
    // held off, root's "off" frees it, the second user takes it, and its own "off" frees it again.
    void theTunnelBelongsToTheUserWhoStartedIt()
    {
        if (::geteuid() != 0) QSKIP("needs root to call as two other users");
        TwoUsers users;
        QVERIFY2(users.error.isEmpty(), qPrintable(users.error));
        const QString dylib = users.root.dylib();

        ConnectionAs a(users.root.socketPath(), TwoUsers::owner);
        QVERIFY(users.startAs(a, QStringLiteral("a.example")));
        QVERIFY(users.logHas(QStringLiteral("the tunnel belongs to uid 60001")));

        // Another allowed user can neither steer nor stop it, nor end the helper; its reads stay open.
        ConnectionAs b(users.root.socketPath(), TwoUsers::other);
        // Goes through the four starting messages and then force, rules and "off". Each must be
        // refused by itself, since one accepted setting would already steer another user's tunnel.
        for (QStringList message : tunnelStart(dylib, QStringLiteral("b.example"))
                                       + QList<QStringList>{{QStringLiteral("setForce:state:completion:"), dylib, QStringLiteral("on")},
                                                            {QStringLiteral("setRule:rules:completion:"), dylib, QStringLiteral("r")},
                                                            {QStringLiteral("iosOff:completion:"), dylib}})
            QCOMPARE(b.call(message.first(), message.mid(1)), TwoUsers::refused);
        b.post(QStringLiteral("exitHelper"), {});
        // exitHelper was posted without waiting for a reply, so the refusal can be seen only in
        // the log.
        QVERIFY(users.logHas(QStringLiteral("refused exitHelper of uid 60002: the tunnel belongs to uid 60001")));
        QCOMPARE(b.call(QStringLiteral("access:completion:"), {dylib}), QVariantList({true, QString(), QString()}));
        QCOMPARE(b.call(QStringLiteral("getTunnelVersion:completion:"), {dylib}), QVariantList({QStringLiteral("1.0.0")}));
        // The refusals above say what was answered; this shows that the tunnel in fact went on
        // running.
        QVERIFY(!users.root.helperLog().contains(QStringLiteral("tunnel stopped")));
        QVERIFY(users.root.helperLog().contains(
            QStringLiteral("refused setHive:ip:port:hive:ipv6Enable:completion: of uid 60002: the tunnel belongs to uid 60001")));

        // Root may switch anyone's tunnel off, and its "off" ends the ownership; it steers no one's tunnel.
        Client admin;
        // Client runs in the test's own process, which is root here. Even so, a setting is refused
        // while the "off" after it is accepted.
        QCOMPARE(admin.call(QStringLiteral("setRule:rules:completion:"), {dylib, QStringLiteral("r")}), TwoUsers::refused);
        QCOMPARE(admin.call(QStringLiteral("iosOff:completion:"), {dylib}), TwoUsers::done);
        QVERIFY(users.logHas(QStringLiteral("the tunnel no longer belongs to uid 60001: off")));

        // B's tunnel now, with B's own settings; the owner's own "off" ends it as well.
        QVERIFY(users.startAs(b, QStringLiteral("b.example")));
        // startAs() alone would not prove which node is used, so the log has to name this uid
        // together with this node.
        QVERIFY(users.logHas(users.through(TwoUsers::other, QStringLiteral("b.example"))));
        QCOMPARE(a.call(QStringLiteral("iosOff:completion:"), {dylib}), TwoUsers::refused);
        QCOMPARE(b.call(QStringLiteral("iosOff:completion:"), {dylib}), TwoUsers::done);
        // With the tunnel off and no owner left, the first user may change settings again.
        QCOMPARE(a.call(QStringLiteral("setForce:state:completion:"), {dylib, QStringLiteral("on")}), TwoUsers::done);
    }

    // Each row picks a moment at which the second user's message could slip in around the owner's
    // "on" or "off". The text in the column selects the branch of the test.
    void anotherUserFindsNoGapInTheOwnerRule_data()
    {
        QTest::addColumn<QString>("attack");
        QTest::newRow("the owner's app dropped its connection") << "dropped";
        QTest::newRow("a hive queued before the owner's on") << "queued hive";
        QTest::newRow("a flood of on before the owner's") << "flood";
        QTest::newRow("an on after the owner's off") << "after off";
        QTest::newRow("an on within the owner's replay after a restart") << "replay";
    }

    // The branches each end with the first user's "on" and share the checks at the bottom: that
    // user's node, that user's ownership. The "after off" branch returns early, because it must
    // end with no tunnel at all.
    void anotherUserFindsNoGapInTheOwnerRule()
    {
        QFETCH(QString, attack);
        if (::geteuid() != 0) QSKIP("needs root to call as two other users");
        TwoUsers users;
        QVERIFY2(users.error.isEmpty(), qPrintable(users.error));
        HelperRoot &root = users.root;
        const QString dylib = root.dylib();
        const QString mine = QStringLiteral("a.example"), theirs = QStringLiteral("b.example");
        const QStringList on{QStringLiteral("iosOn::completion:"), dylib, QStringLiteral("0")};
        const QStringList off{QStringLiteral("iosOff:completion:"), dylib};
        // Names the second user's node, so if it leaked into the first user's tunnel the log would
        // show another digest.
        const QStringList theirHive{QStringLiteral("setHive:ip:port:hive:ipv6Enable:completion:"),
                                    dylib,
                                    QStringLiteral("::1"),
                                    QStringLiteral("443"),
                                    theirs,
                                    QStringLiteral("off")};
        const auto send = [](ConnectionAs &connection, const QStringList &message) {
            return connection.call(message.first(), message.mid(1));
        };
        // Sends device, token and node but stops short of "on", which leaves a user ready to start
        // while the tunnel has no owner yet.
        const auto settingsOf = [&](ConnectionAs &connection, const QString &node) {
            for (const QStringList &message : tunnelStart(dylib, node).mid(0, 3)) {
                if (send(connection, message) != TwoUsers::done) return false;
            }
            return true;
        };

        // Held by pointers, so a branch can end a connection at a chosen moment and open a new one
        // for the same user.
        auto a = std::make_unique<ConnectionAs>(root.socketPath(), TwoUsers::owner);
        auto b = std::make_unique<ConnectionAs>(root.socketPath(), TwoUsers::other);
        if (attack == QLatin1String("dropped")) {
            QVERIFY(users.startAs(*a, mine));
            a.reset();
            // Waits until the helper itself has noticed the close. Without this the second user's
            // messages could arrive while the owner still counts as connected, and the gap would
            // go untested.
            QVERIFY(root.waitForLog([](const QStringList &log) {
                return std::any_of(log.begin(), log.end(), [](const QString &line) {
                    return line.contains(QLatin1String("uid 60001")) && line.contains(QLatin1String("its last connection closed"));
                });
            }));
            QCOMPARE(send(*b, theirHive), TwoUsers::refused);
            QCOMPARE(send(*b, on), TwoUsers::refused);
            a = std::make_unique<ConnectionAs>(root.socketPath(), TwoUsers::owner);
            // Ownership goes with the uid, not with the connection: the owner's new connection may
            // switch on again while the other user was refused.
            QCOMPARE(send(*a, on), TwoUsers::done);
        } else if (attack == QLatin1String("queued hive")) {
            QVERIFY(settingsOf(*a, mine));
            // Accepted, since nobody owns the tunnel yet. The shared checks then show that it was
            // kept as the second user's own setting and did not replace the node the first user
            // sent.
            QCOMPARE(send(*b, theirHive), TwoUsers::done);
            QCOMPARE(send(*a, on), TwoUsers::done);
        } else if (attack == QLatin1String("flood")) {
            QVERIFY(settingsOf(*a, mine));
            for (int i = 0; i < 20; ++i) b->post(on.first(), on.mid(1));
            // The reply to this call comes after the 20 posts ahead of it, so all 21 have been
            // handled before the owner's "on". This user sent no settings, so none of them may
            // start or claim a tunnel.
            QCOMPARE(send(*b, on), TwoUsers::done);
            QCOMPARE(send(*a, on), TwoUsers::done);
        } else if (attack == QLatin1String("after off")) {
            QVERIFY(users.startAs(*a, mine));
            QCOMPARE(send(*a, off), TwoUsers::done);
            // The first run already logged "tunnel running", so only lines after this point may be
            // searched for a new start.
            const qsizetype stopped = root.helperLog().size();
            QCOMPARE(send(*b, on), TwoUsers::done);
            // Nor does the owner's bare "on" bring back the stopped tunnel's token and node.
            QCOMPARE(send(*a, on), TwoUsers::done);
            QVERIFY(!root.helperLog().mid(stopped).contains(QStringLiteral("tunnel running")));
            // "Off" has cleared what the owner had sent, so a bare "on" lacks its token and is
            // answered without starting anything.
            QVERIFY(root.helperLog().contains(QStringLiteral("tunnel not started: uid 60001 sent no token")));
            return;
        } else if (attack == QLatin1String("replay")) {
            QVERIFY(users.startAs(*a, mine));
            const pid_t first = root.helperPid();
            a->post(QStringLiteral("exitHelper"), {});
            QVERIFY(root.waitForHelper(false));
            // Both reconnect to the new helper; the owner's host replays, and the other user's "on" lands before the replay's own.
            a = std::make_unique<ConnectionAs>(root.socketPath(), TwoUsers::owner);
            b = std::make_unique<ConnectionAs>(root.socketPath(), TwoUsers::other);
            // This message starts the new helper. After it the process id differs from the first
            // one, which makes sure that the old helper's memory is gone.
            QCOMPARE(send(*a, {QStringLiteral("access:completion:"), dylib}), QVariantList({true, QString(), QString()}));
            QVERIFY(root.helperPid() != first);
            QVERIFY(settingsOf(*a, mine));
            // Falls between the owner's settings and the owner's "on", the one moment of the
            // replay at which the tunnel is ready but has no owner.
            QCOMPARE(send(*b, on), TwoUsers::done);
            QCOMPARE(send(*a, on), TwoUsers::done);
        }
        // The tunnel runs the owner's settings and stays the owner's: the other user cannot stop it, the owner can.
        QVERIFY(users.logHas(users.through(TwoUsers::owner, mine)));
        // Neither mix may appear: not the second user with its own node, and not the second user
        // riding on the first user's settings.
        QVERIFY(!root.helperLog().contains(users.through(TwoUsers::other, theirs)));
        QVERIFY(!root.helperLog().contains(users.through(TwoUsers::other, mine)));
        QCOMPARE(send(*b, off), TwoUsers::refused);
        QCOMPARE(send(*a, off), TwoUsers::done);
        QVERIFY(users.logHas(QStringLiteral("the tunnel no longer belongs to uid 60001: off")));
    }

    // Counts the log lines that report a hash. A file that stays the same must not be hashed again
    // for each call, a changed one must be noticed, and the call that notices it must not wait for
    // the hash.
    void bundleCoreIsHashedPerContentAndOffEveryCallersPath()
    {
        if (::geteuid() != 0) QSKIP("needs root to give the bundle's core library away");
        HelperRoot::Options options;
        // Puts the install off until the bundle has changed hands, because the install looks at
        // who owns the library.
        options.installed = false;
        HelperRoot root(buildDir(), options);
        QString error;
        QVERIFY2(root.start(&error), qPrintable(error));
        // A bundle its user owns: the install places a copy, and each load compares the bundle's file with it.
        const uid_t bundleOwner = 65534;
        QCOMPARE(::chown(QFile::encodeName(root.dylib()).constData(), bundleOwner, bundleOwner), 0);
        QVERIFY2(root.install(&error), qPrintable(error));
        root.activate();
        const QString hashed = QStringLiteral("hashed the bundle's core library");
        // Gives the count at this moment, which suits checks that nothing more was hashed.
        // hashesReach() waits for a new hash and wants the exact number, so one hash too many
        // makes it fail as well.
        const auto hashes = [&] { return root.helperLog().count(hashed); };
        const auto hashesReach = [&](qsizetype count, int boundMs = zatra::test::conditionTimeoutMs) {
            return root.waitForLog([&](const QStringList &log) { return log.count(hashed) == count; }, boundMs);
        };
        const QVariantList current{true, QString(), QString()}, outdated{false, QStringLiteral("core_outdated"), root.dylib()};
        Client client;
        const auto access = [&] { return client.call(QStringLiteral("access:completion:"), {root.dylib()}); };
        for (int i = 0; i < 3; ++i) QCOMPARE(access(), current);
        // Three calls, one hash: the second and third were answered from the first verdict.
        QCOMPARE(hashes(), 1);

        // What the bundle's owner may do to its own file, done as that user.
        const QByteArray dylib = QFile::encodeName(root.dylib());
        // The change runs in a child, because the test could not become root again after a
        // setuid(). It runs only if all three steps away from root succeeded; a false result or a
        // failed step becomes exit code 1 and fails the test.
        const auto asOwner = [&](const std::function<bool()> &change) {
            const pid_t pid = ::fork();
            if (pid == 0)
                ::_exit(::setgroups(0, nullptr) == 0 && ::setgid(bundleOwner) == 0 && ::setuid(bundleOwner) == 0 && change() ? 0 : 1);
            int status = 0;
            return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        };

        // Touched, the same content: hashed again apart from the call, and the verdict stays.
        QVERIFY(asOwner([&] { return ::utimensat(AT_FDCWD, dylib.constData(), nullptr, 0) == 0; }));
        QCOMPARE(access(), current);
        // The new hash has to be finished before the next call, otherwise that call might still be
        // answered from the old verdict.
        QVERIFY(hashesReach(2));
        QCOMPARE(access(), current);

        // Changed in place, with its size and modification time put back: the change time still tells. The call
        // right after is answered from the last verdict, so it never waits for the hash; the next one after the hash knows.
        QVERIFY(asOwner([&] {
            struct stat before {};
            const int fd = ::open(dylib.constData(), O_RDWR);
            char byte = 0;
            if (fd < 0 || ::fstat(fd, &before) != 0 || ::pread(fd, &byte, 1, 4096) != 1) return false;
            // Flipping all bits gives a different byte whatever stood there, so the content is
            // sure to change while the size stays.
            byte = char(~byte);
            const timespec times[2] = {before.st_atim, before.st_mtim};
            // The write has to come first, since it sets the modification time itself. futimens()
            // then puts the old times back, but the change time is kept by the kernel and moves on
            // with both calls.
            return ::pwrite(fd, &byte, 1, 4096) == 1 && ::futimens(fd, times) == 0 && ::close(fd) == 0;
        }));
        QCOMPARE(access(), current);
        QVERIFY(hashesReach(3));
        QCOMPARE(access(), outdated);
        // The call that learned of the outdated file caused no further hash: 1 for the first look,
        // 2 after the touch, 3 after the changed byte.
        QCOMPARE(hashes(), 3);

        // Grown to the size cap, sparse: a hash of a while, and neither this call nor root's version call waits for it.
        QVERIFY(asOwner([&] { return ::truncate(dylib.constData(), 256 * 1024 * 1024) == 0; }));
        QCOMPARE(access(), outdated);
        QCOMPARE(client.call(QStringLiteral("getVersionWithCompletion:"), {})->size(), 2);
        // Still 3 after two answered calls, so the large file's hash had not finished and neither
        // call waited for it.
        QCOMPARE(hashes(), 3);
        // Reading 256 MB, after a pause as long as the last hash: sha256sum alone took 3.6 s of it at load 27, and
        // the helper's hash beside 20 test programs outlasted the suite's bound.
        QVERIFY(hashesReach(4, 6 * zatra::test::conditionTimeoutMs));
        // The longer file differs from the installed copy as well, so the finished hash leaves the
        // verdict as it was.
        QCOMPARE(access(), outdated);
    }

    // Looks at the log as a file, with its access rights, and at the texts in it after a full
    // tunnel start.
    void logIsOnlyRootsAndNamesNoNodeOrDevice()
    {
        HelperRoot root(buildDir());
        QString error;
        const QString log = root.root() + QStringLiteral("/var/log/com.orvanta.app.helper.log");
        // A log an older supervisor left readable by everyone.
        QDir().mkpath(QFileInfo(log).path());
        QFile old(log);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.close();
        // Set explicitly, because the rights of a new file depend on the umask. The file exists
        // before start(), so the rights of an existing log must be narrowed, not just those of a
        // new one.
        QCOMPARE(::chmod(QFile::encodeName(log).constData(), 0644), 0);
        QVERIFY2(root.start(&error), qPrintable(error));
        root.activate();
        Client client;
        for (const QStringList &message : tunnelStart(root.dylib(), QStringLiteral("node7.example")))
            QCOMPARE(client.call(message.first(), message.mid(1)), QVariantList());
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(log).constData(), &st), 0);
        // The mask leaves out the file type, which st_mode also carries.
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        const QString text = root.helperLog().join(QLatin1Char('\n'));
        // The short values are searched for with their quotes, since a bare m or mac would also
        // match within ordinary words of the log.
        for (const char *personal : {"node7.example", "::1", "\"mac\"", "\"m\""})
            QVERIFY2(!text.contains(QLatin1String(personal)), personal);
        // Guards the search above: with nothing logged at all it would pass too. The digests show
        // that these values were written, in their hidden form.
        QVERIFY(text.contains(digest("node7.example")));
        QVERIFY(text.contains(digest("mac")));
    }

    // Each row holds the bytes of one bad request. Some fail by the length alone, some as JSON and
    // some by their selector or arguments, so the rows reach different stages of the helper's
    // reading.
    void brokenFramesDropOnlyTheirConnection_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QString path = QStringLiteral("/x/core.dylib");
        QTest::newRow("length over the cap") << header(xpc::maxFramePayload + 1) + QByteArray(100, 'x');
        // Only the four length bytes are sent. The helper has to decide from them, as it would
        // otherwise wait for a payload of about 4 GB.
        QTest::newRow("huge length") << header(0xffffffffu);
        QTest::newRow("zero length") << header(0);
        // The rules text alone is as long as the cap, so the JSON around it carries the payload
        // over. Here the announced length is true and all the bytes follow.
        QTest::newRow("a whole frame over the cap") << rawFrame("{\"id\":1,\"selector\":\"setRule:rules:completion:\",\"args\":[\"/x\",\""
                                                                + QByteArray(xpc::maxFramePayload, 'r') + "\"]}");
        // 131073 characters, while the first test gets 40000 accepted by the same selector.
        QTest::newRow("rules over their limit")
            << requestFrame(QStringLiteral("setRule:rules:completion:"), {path, QString(128 * 1024 + 1, QLatin1Char('r'))});
        // A line break in the selector would start a new line in the log, one that reads like a
        // real message.
        QTest::newRow("a selector that would forge a log line") << requestFrame(QStringLiteral("x\nmessage forged []"), {path});
        QTest::newRow("not JSON") << rawFrame("{\"id\":1,");
        QTest::newRow("a JSON array") << rawFrame("[1,2,3]");
        QTest::newRow("an argument that is no text") << rawFrame("{\"id\":1,\"selector\":\"access:completion:\",\"args\":[7]}");
        QTest::newRow("a negative id") << rawFrame("{\"id\":-1,\"selector\":\"access:completion:\",\"args\":[\"/x\"]}");
        QTest::newRow("a fractional id") << rawFrame("{\"id\":1.5,\"selector\":\"access:completion:\",\"args\":[\"/x\"]}");
        // Sixteen repeats and one more make 17 arguments, in JSON that is otherwise correct.
        QTest::newRow("too many arguments") << rawFrame("{\"id\":1,\"selector\":\"access:completion:\",\"args\":["
                                                        + QByteArray("\"a\",").repeated(16) + "\"a\"]}");
        QTest::newRow("an unknown selector") << requestFrame(QStringLiteral("runAsRoot:"), {path});
        QTest::newRow("a selector in other letter case") << requestFrame(QStringLiteral("Access:completion:"), {path});
        QTest::newRow("too few texts") << requestFrame(QStringLiteral("setHive:ip:port:hive:ipv6Enable:completion:"),
                                                       {path, QStringLiteral("::1")});
        // exitHelper takes no texts, so even one is too many, and the helper must not exit over
        // it.
        QTest::newRow("too many texts") << requestFrame(QStringLiteral("exitHelper"), {path});
        QTest::newRow("a host name of 5000 characters")
            << requestFrame(QStringLiteral("setHive:ip:port:hive:ipv6Enable:completion:"),
                            {path, QStringLiteral("::1"), QStringLiteral("443"), QString(5000, QLatin1Char('h')), QStringLiteral("on")});
        QTest::newRow("a path of 5000 characters") << requestFrame(QStringLiteral("access:completion:"), {QString(5000, QLatin1Char('/'))});
    }

    // Two callers share one helper: the raw socket sends the bad bytes, while a steady client
    // talks before and after. The process id and the steady client's counters show that only the
    // raw connection was dropped.
    void brokenFramesDropOnlyTheirConnection()
    {
        QFETCH(QByteArray, bytes);
        HelperRoot root(buildDir());
        QString error;
        QVERIFY2(root.start(&error), qPrintable(error));
        root.activate();
        Client steady;
        // Starts the helper and has it answer once, so that the process id taken next belongs to a
        // working process.
        QVERIFY(steady.call(QStringLiteral("getVersionWithCompletion:"), {}));
        const pid_t pid = root.helperPid();

        const int fd = connectRaw(root.socketPath());
        QVERIFY(fd >= 0);
        // The helper may close as soon as the header tells it enough.
        QVERIFY(::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) > 0);
        QByteArray received;
        QVERIFY2(closedByPeer(fd, &received), "the helper kept the connection");
        ::close(fd);
        // An error frame before the close is allowed; a reply is not, as it would mean the request
        // was carried out.
        QVERIFY(!received.contains("\"reply\""));

        // The helper lives on and still serves its other callers.
        QCOMPARE(root.helperPid(), pid);
        QCOMPARE(steady.call(QStringLiteral("getVersionWithCompletion:"), {})->size(), 2);
        // The same process id says the helper did not restart; zero interruptions say the steady
        // client's connection was not dropped either.
        QCOMPARE(steady.interruptions, 0);
        // What the caller sent never shows as a message line of its own.
        QCOMPARE(root.messages(), QStringList(2, QStringLiteral("getVersionWithCompletion: []")));
    }
};

// The .moc include after it is needed because a class with Q_OBJECT is defined in this source
// file, not in a header.
ZATRA_TEST_MAIN(TstHelperService)
#include "tst_helper_service.moc"
