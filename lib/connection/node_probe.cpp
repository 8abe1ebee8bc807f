/*
 * Measures a node by asking it for its state over TLS and reading the delay it reports.
 * testNodeLatency picks the address, exchangeWith takes one StatusExchange through connect,
 * handshake and request in that order, and the JSON of the answer decides which callback runs. A
 * step returns an empty result on success and a ProbeError otherwise, which probeRetry may turn
 * into one more attempt on the node's ip. The waits suspend coroutines on the event loop, and the
 * target's probes counter lets a later probe end an earlier exchange between steps.
 */
#include "connection/node_probe.h"

#include "connection/probe_tls.h"
#include "connection/tunnel_service.h"
#include "core/api/api_client.h"
#include "core/app/app_timer.h"
#include "core/app/service_locator.h"
#include "engine/completer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <variant>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zatra {
namespace {

using Kind = ProbeError::Kind;
using StepResult = std::optional<ProbeError>;
using Answer = std::variant<QByteArray, ProbeError>;

ProbeError errorOf(Kind kind, const QString &message, int osError = 0) { return ProbeError{kind, message, osError}; }

// Keeps the system's error number beside the text, because probeRetry decides on the number and
// not on the message.
ProbeError connectError(int osError) { return errorOf(Kind::Connect, probe::connectionFailed, osError); }

// Completes from the event loop, never inside the signal that decided it, so
// the awaiting probe may tear its sockets down at once.
template<typename T>
void completeLater(engine::Completer<T> completer, T value)
{
    // The timer's context is the application, so the completion still arrives when the step that
    // asked for it is deleted first. A timeout and a notifier can both fire before the awaiting
    // coroutine resumes, so a completer has to tolerate a second completion.
    QTimer::singleShot(0, QCoreApplication::instance(), [completer, value]() mutable { completer.complete(std::move(value)); });
}

// toIPv4Address gives a host-order number, hence htonl, while the IPv6 bytes are already in
// network order and are copied as they are. The IPv6 scope stays zero, in line with
// isDnsNameOrIpLiteral refusing texts that carry one.
bool fillAddress(const QHostAddress &address, quint16 port, sockaddr_storage *storage, socklen_t *length)
{
    *storage = {};
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto *in = reinterpret_cast<sockaddr_in *>(storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        *length = sizeof(sockaddr_in);
        return true;
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
        *length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

// One probe's connection: a TCP connect of our own (so a failure keeps the
// system's error number), then TLS on that descriptor with the shared probe
// context, then one exchange. The waits are the event loop's; the TLS steps
// run on the probe threads (see runProbeTls), one at a time per connection.
class StatusExchange {
public:
    StatusExchange() = default;
    ~StatusExchange() { close(); }
    StatusExchange(const StatusExchange &) = delete;
    StatusExchange &operator=(const StatusExchange &) = delete;

    QCoro::Task<StepResult> connectTo(QString address, quint16 port);
    QCoro::Task<StepResult> secure(QString host);
    QCoro::Task<Answer> ask(QByteArray request);
    void close();

private:
    QObject *newStep();
    void startConnect(const QHostAddress &address, quint16 port, engine::Completer<StepResult> done);
    // Waits until the socket can go on as OpenSSL asked (want: an SSL_ERROR_WANT_ code), up to the deadline.
    QCoro::Task<StepResult> waitFor(int want);
    // Runs op until it succeeds, waiting as OpenSSL asks; the error, or none. *result gets op's last result.
    QCoro::Task<StepResult> drive(std::function<int(SSL *)> op, Kind kind, int *result);
    int remainingMs() const { return int(std::max<qint64>(m_deadline.remainingTime(), 0)); }

    // Owned; -1 while there is no socket.
    int m_fd = -1;
    // Owned; null until secure has set up TLS on the connected descriptor.
    SSL *m_ssl = nullptr;
    std::unique_ptr<QObject> m_step; // the running wait's notifier and timer
    // Set once in secure and shared by the handshake, the write and the reads, so a node that
    // sends a few bytes at a time cannot stretch it. A default-constructed deadline counts as
    // expired, so drive needs secure to have set it first.
    QDeadlineTimer m_deadline;
};

// Replacing the step deletes the previous wait's notifier and timer with it, so they cannot fire
// into the new wait.
QObject *StatusExchange::newStep()
{
    m_step = std::make_unique<QObject>();
    return m_step.get();
}

void StatusExchange::close()
{
    // The notifier watches m_fd and has to go before the descriptor is closed, as the system may
    // give the same number to another socket.
    m_step.reset();
    if (m_ssl) {
        SSL_shutdown(m_ssl); // one close_notify, not waited for
        SSL_free(m_ssl);
        // OpenSSL's error queue belongs to the thread, so an error left by the shutdown could be
        // taken for that of a later TLS call.
        ERR_clear_error();
    }
    m_ssl = nullptr;
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

QCoro::Task<StepResult> StatusExchange::connectTo(QString address, quint16 port)
{
    engine::Completer<StepResult> done;
    QObject *step = newStep();
    // One limit covers the name lookup and the TCP connect together, since startConnect adds its
    // notifier to this same step.
    QTimer::singleShot(scaledMs(probe::connectTimeoutMs), step,
                       [done] { completeLater(done, StepResult(errorOf(Kind::TimedOut, QStringLiteral("Connection timed out")))); });
    QHostAddress literal;
    if (literal.setAddress(address)) {
        startConnect(literal, port, done);
    } else {
        QHostInfo::lookupHost(address, step, [this, port, done](const QHostInfo &info) {
            if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
                completeLater(done, StepResult(errorOf(Kind::Connect, QStringLiteral("Host lookup failed: ") + info.errorString())));
                return;
            }
            // The first address of the lookup is the one tried; when it fails, the others are not.
            startConnect(info.addresses().constFirst(), port, done);
        });
    }
    const StepResult result = co_await done.future();
    // Ends the timer, the notifier and a lookup still running. The lookup's callback captures this
    // object and could otherwise open a socket after the timeout was reported.
    m_step.reset();
    co_return result;
}

void StatusExchange::startConnect(const QHostAddress &address, quint16 port, engine::Completer<StepResult> done)
{
    sockaddr_storage storage;
    socklen_t length = 0;
    if (!fillAddress(address, port, &storage, &length)) {
        completeLater(done, StepResult(connectError(EAFNOSUPPORT)));
        return;
    }
    // Non-blocking, so that connect does not stall the event loop; close-on-exec keeps the
    // descriptor out of programs the process starts.
    m_fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        completeLater(done, StepResult(connectError(errno)));
        return;
    }
    const int noDelay = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    if (::connect(m_fd, reinterpret_cast<const sockaddr *>(&storage), length) == 0) {
        completeLater(done, StepResult());
        return;
    }
    // EINPROGRESS is the normal outcome for a non-blocking socket: the attempt goes on, and its
    // end shows as the socket turning writable.
    if (errno != EINPROGRESS) {
        completeLater(done, StepResult(connectError(errno)));
        return;
    }
    auto *writable = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Write, m_step.get());
    QObject::connect(writable, &QSocketNotifier::activated, writable, [writable, fd = m_fd, done] {
        // The socket stays writable, so without this the notifier would keep firing until the
        // queued completion has run.
        writable->setEnabled(false);
        int error = 0;
        socklen_t size = sizeof error;
        // Writable only says that the attempt has ended. SO_ERROR tells how: 0 for a connection,
        // or a number such as ECONNREFUSED.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        completeLater(done, error == 0 ? StepResult() : StepResult(connectError(error)));
    });
}

QCoro::Task<StepResult> StatusExchange::waitFor(int want)
{
    engine::Completer<StepResult> done;
    QObject *step = newStep();
    // The direction comes from OpenSSL and not from the operation, because a TLS read may have to
    // write first and a write may have to read.
    const auto type = want == SSL_ERROR_WANT_WRITE ? QSocketNotifier::Write : QSocketNotifier::Read;
    auto *notifier = new QSocketNotifier(qintptr(m_fd), type, step);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, done] {
        notifier->setEnabled(false);
        completeLater(done, StepResult());
    });
    // The wait gets what is left of the shared deadline, not a fresh allowance: with 300 ms left
    // it gives up after 300 ms.
    QTimer::singleShot(remainingMs(), step, [done] {
        completeLater(done, StepResult(errorOf(Kind::TimedOut, QStringLiteral("The node did not answer in time"))));
    });
    const StepResult result = co_await done.future();
    m_step.reset();
    co_return result;
}

QCoro::Task<StepResult> StatusExchange::drive(std::function<int(SSL *)> op, Kind kind, int *result)
{
    for (;;) {
        // The operation uses m_ssl on a probe thread, so close must not free the session before
        // this await has returned.
        const ProbeTlsStep step = co_await runProbeTls(m_ssl, op);
        *result = step.result;
        // A node's orderly close is no error here but leaves *result at 0 or below. The callers
        // tell the cases apart: secure and the write in ask turn it into an error, the read loop
        // takes it as the end of the answer.
        if (step.result > 0 || step.error == SSL_ERROR_ZERO_RETURN) co_return StepResult(); // 0: the node closed
        if (step.error != SSL_ERROR_WANT_READ && step.error != SSL_ERROR_WANT_WRITE) {
            const StepResult failed = errorOf(kind, step.message);
            co_return failed;
        }
        const StepResult waited = co_await waitFor(step.error);
        if (waited) co_return waited;
    }
}

QCoro::Task<StepResult> StatusExchange::secure(QString host)
{
    if (const auto api = locator().getIfReady<ApiClient>()) api->trustExtraCertificatesOnce();
    m_ssl = newProbeTls(m_fd, host);
    if (!m_ssl) co_return StepResult(errorOf(Kind::Tls, QStringLiteral("Cannot set up TLS")));
    // The node's time starts here: the first probe's loading of the trusted
    // roots is the app's own work, and takes long on a busy machine.
    m_deadline = QDeadlineTimer(scaledMs(probe::answerTimeoutMs));
    int result = 0;
    const StepResult handshake = co_await drive(&SSL_connect, Kind::Tls, &result);
    if (handshake) co_return handshake;
    if (result <= 0) co_return StepResult(errorOf(Kind::Tls, QStringLiteral("The node closed the connection during the handshake")));
    co_return StepResult();
}

QCoro::Task<Answer> StatusExchange::ask(QByteArray request)
{
    int result = 0;
    // OpenSSL expects a repeated SSL_write to get the same buffer. Copies of this lambda share the
    // QByteArray's data, so the pointer stays the same across the retries in drive.
    const auto write = [request](SSL *ssl) { return SSL_write(ssl, request.constData(), int(request.size())); };
    const StepResult sent = co_await drive(write, Kind::Read, &result);
    if (sent) co_return Answer(*sent);
    if (result <= 0) co_return Answer(errorOf(Kind::Read, QStringLiteral("The node closed the connection before the request")));
    QByteArray response;
    // Shared ownership keeps the buffer alive for each copy of the read operation, whichever
    // thread runs it. 16 KiB is the most plaintext a TLS record carries.
    auto chunk = std::make_shared<QByteArray>(16 * 1024, Qt::Uninitialized);
    const auto read = [chunk](SSL *ssl) { return SSL_read(ssl, chunk->data(), int(chunk->size())); };
    for (;;) {
        const StepResult failed = co_await drive(read, Kind::Read, &result);
        if (failed) co_return Answer(*failed);
        if (result <= 0) co_return Answer(response); // the node closed when it had answered
        response.append(chunk->constData(), result);
        // Checked after each append, so the response exceeds the limit by one chunk at most before
        // the exchange fails.
        if (response.size() > probe::answerLimit)
            co_return Answer(errorOf(Kind::TooLarge, QStringLiteral("The answer is larger than %1 bytes").arg(probe::answerLimit)));
    }
}

std::optional<quint16> portOf(const std::optional<QString> &text)
{
    bool ok = false;
    const uint value = text ? text->toUInt(&ok) : 0;
    if (!ok || value < 1 || value > 65535) return std::nullopt;
    return quint16(value);
}

// The "delay" of an answer: its text as a decimal number, truncated; 0 when
// missing or no number, and at most the cap, so a test always ends.
int delayOf(const QJsonValue &value)
{
    const QString text = value.isDouble() ? jsonNumberText(value) : value.isString() ? value.toString() : QString();
    bool ok = false;
    const double number = text.trimmed().toDouble(&ok);
    // An overflow reads as an infinity without ok: a number all the same.
    if (!ok && !std::isinf(number)) return 0;
    // "1e999" overflows to infinity and ends here at the cap, while "abc" has already returned 0.
    if (!std::isfinite(number)) return probe::delayLimitMs;
    const std::optional<qint64> whole = checkedInteger(number);
    // Without a checked integer the sign picks the end of the range. Only the upper end is the
    // cap, so a negative delay stays negative.
    if (!whole) return number < 0 ? std::numeric_limits<int>::min() : probe::delayLimitMs;
    return int(std::clamp<qint64>(*whole, std::numeric_limits<int>::min(), probe::delayLimitMs));
}

// toString gives an empty text for a value that is no string, so a number such as 1 reads as
// false.
bool flagOf(const QJsonValue &value) { return value.isBool() ? value.toBool() : value.toString() == QStringLiteral("true"); }

// The node has to send the host back as "t", which testNodeLatency compares. "Connection: close"
// makes the end of the connection the end of the answer, which is what the read loop in ask waits
// for.
QByteArray stateRequest(const QString &host)
{
    return (QStringLiteral("GET /system/state?t=") + host + QStringLiteral(" HTTP/1.1\r\nHost: ") + host
            + QStringLiteral("\r\nConnection: close\r\n\r\n"))
        .toUtf8();
}

// The whole exchange with the node; the response, or why there is none.
QCoro::Task<Answer> exchangeWith(std::shared_ptr<ProbeTarget> target, quint64 stamp, QString address)
{
    // A copy, so that host and port stay the same across the awaits even if the target's node
    // changes meanwhile.
    const Node node = target->node;
    const std::optional<quint16> port = portOf(node.port);
    const QString host = node.host.value_or(QString());
    // The host goes into the request line and the Host header, where a blank or a line break would
    // change the request. Both fields are checked again because a node read by fromJson alone can
    // hold other text.
    if (!isDnsName(host)) co_return Answer(errorOf(Kind::InvalidNode, QStringLiteral("The node's host is no host name")));
    if (!port) co_return Answer(errorOf(Kind::InvalidNode, QStringLiteral("The node's port is no port number")));

    StatusExchange exchange;
    const ProbeError cancelled = errorOf(Kind::Cancelled, probe::cancelled);
    const StepResult connected = co_await exchange.connectTo(address, *port);
    if (connected) co_return Answer(*connected);
    // A probe with stamp 4 stops here once a later one has raised the counter to 5. The same check
    // follows the handshake; once the request is under way, the exchange runs to its end.
    if (target->probes != stamp) co_return Answer(cancelled);
    const StepResult secured = co_await exchange.secure(host);
    if (secured) co_return Answer(*secured);
    if (target->probes != stamp) co_return Answer(cancelled);
    const QByteArray request = stateRequest(host);
    const Answer answer = co_await exchange.ask(request);
    co_return answer;
}

} // namespace

// Takes what lies between the first blank line and the next: "H\r\n\r\n{a}\r\n\r\nx" gives "{a}".
// Without a blank line the empty object stands in, which has no "t" and so ends as a server-down
// error in testNodeLatency.
QString probeAnswerBody(const QString &response)
{
    const QString gap = QStringLiteral("\r\n\r\n");
    const qsizetype start = response.indexOf(gap);
    if (start < 0) return QStringLiteral("{}");
    const QString rest = response.mid(start + gap.size());
    const qsizetype end = rest.indexOf(gap);
    return end < 0 ? rest : rest.left(end);
}

ProbeRetry probeRetry(const ProbeError &error, ProbeAddress address, bool tunneled, bool statusIpDiffers)
{
    // The second attempt runs with ProbeAddress::Ip and stops at this rule, which limits a test to
    // two exchanges.
    if (address != ProbeAddress::StatusIpWhenTunneled) return ProbeRetry::None;
    if (error.kind == Kind::InvalidNode || error.kind == Kind::ServerDown) return ProbeRetry::None;
    // EADDRNOTAVAIL means the system had no usable local address for the connection. It is tested
    // before the tunnel rule, so it leads to a retry even when the tunnel is down or both
    // addresses are equal.
    if (error.kind == Kind::Connect && error.osError == EADDRNOTAVAIL) return ProbeRetry::HandOverThenOnIp;
    if (tunneled && statusIpDiffers) return ProbeRetry::OnIp;
    return ProbeRetry::None;
}

QCoro::Task<bool> testNodeLatency(std::shared_ptr<ProbeTarget> target, ProbeResultCallback onResult, ProbeErrorCallback onError,
                                  ProbeAddress address)
{
    // Raised before the first await, so an earlier exchange on the same target sees the change at
    // its next check.
    const quint64 stamp = ++target->probes;
    // Holds the time the probe started, not a latency; the measured delay goes to onResult alone.
    target->node.ms = AppClock::now().toMSecsSinceEpoch();
    const std::shared_ptr<TunnelService> tunnel = locator().getIfReady<TunnelService>();
    // With no tunnel service ready, the probe counts as untunneled and dials the node's ip.
    const bool viaStatusIp = address == ProbeAddress::StatusIpWhenTunneled && tunnel && tunnel->tunneled();
    const QString to = (viaStatusIp ? target->node.statusIp : target->node.ip).value_or(QString());
    const Answer answer = co_await exchangeWith(target, stamp, to);

    if (const QByteArray *response = std::get_if<QByteArray>(&answer)) {
        // Stateless, so a character cut off at the end of the answer counts as an error instead of
        // waiting for more input.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(*response);
        if (!decoder.hasError()) {
            const QJsonObject state = QJsonDocument::fromJson(probeAnswerBody(text).toUtf8()).object();
            const QJsonValue asked = state.value(QStringLiteral("t"));
            // An answer that is no JSON object gives an undefined "t" and fails here too. The node
            // did answer, so this is reported at once, without a retry on the other address.
            if (asked.isString() && asked.toString() == target->node.host) {
                target->node.ipv6Enable = flagOf(state.value(QStringLiteral("ip6")));
                if (onResult) onResult(target->node, delayOf(state.value(QStringLiteral("delay"))));
                co_return true;
            }
            if (onError) onError(errorOf(Kind::ServerDown, probe::serverDown));
            co_return false;
        }
    }
    const ProbeError error = std::holds_alternative<ProbeError>(answer) ? std::get<ProbeError>(answer)
                                                                        : errorOf(Kind::Encoding, QStringLiteral("The answer is no UTF-8"));
    // Read again because the tunnel may have come up or gone down during the exchange.
    const bool tunneledNow = tunnel && tunnel->tunneled();
    const ProbeRetry retry = probeRetry(error, address, tunneledNow, target->node.statusIp != target->node.ip);
    // Without a tunnel service there is nothing to hand over to, but the attempt on the node's ip
    // still follows.
    if (retry == ProbeRetry::HandOverThenOnIp && tunnel) {
        const std::optional<Node> node = target->node;
        co_await tunnel->sendHiveSettings(node);
    }
    if (retry != ProbeRetry::None) {
        // The nested call takes its own stamp, renews ms and runs the callbacks itself, so this
        // level only passes its result on and the caller hears of one outcome.
        const bool again = co_await testNodeLatency(target, onResult, onError, ProbeAddress::Ip);
        co_return again;
    }
    if (onError) onError(error);
    co_return false;
}

} // namespace zatra
