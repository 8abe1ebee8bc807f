/*
 * Carries one HTTP/1.1 request at a time over a plain or TLS socket and keeps idle connections for
 * reuse by origin. send builds the request, which is written once the socket or its TLS handshake
 * is ready; incoming bytes collect in a buffer that parseHead and then parseBody consume. While
 * m_done is set an answer is owed; finish, fail and failTooLarge take it out before calling it, so
 * a request reports at most once. Without it, a close or stray bytes mean an idle connection is
 * lost. The pool owns a connection from give until take.
 */
#include "core/api/http_connection.h"

#include "core/api/api_constants.h"
#include "core/app/app_timer.h"
#include "engine/start_marks.h"

#include <QCoreApplication>
#include <QSslSocket>
#include <QTimer>

#include <cerrno>
#include <utility>

#include <sys/socket.h>

namespace zatra {
namespace {

// The three TLS errors become one, which failureFromNetworkError reports as a TLS failure.
// RemoteHostClosedError keeps its own value, since a close before the handshake is done counts as
// TLS there too.
QNetworkReply::NetworkError networkErrorOf(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError: return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError: return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError: return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError: return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::ProxyConnectionRefusedError: return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyNotFoundError: return QNetworkReply::ProxyNotFoundError;
    case QAbstractSocket::NetworkError: return QNetworkReply::UnknownNetworkError;
    default: return QNetworkReply::UnknownNetworkError;
    }
}

// An IPv6 host needs brackets to keep its colons apart from the port's: ::1 with https and port
// 8443 gives [::1]:8443. The scheme's usual port is left out.
QString hostHeader(const Origin &origin)
{
    QString host = origin.host.contains(QLatin1Char(':')) ? QLatin1Char('[') + origin.host + QLatin1Char(']') : origin.host;
    const int usual = origin.scheme == QLatin1String("https") ? 443 : 80;
    if (origin.port != usual) host += QLatin1Char(':') + QString::number(origin.port);
    return host;
}

bool hasToken(const QByteArray &value, const char *token)
{
    for (const QByteArray &part : value.split(',')) {
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

constexpr qsizetype headLimit = 64 * 1024;

} // namespace

Origin Origin::of(const QUrl &url)
{
    Origin origin;
    origin.scheme = url.scheme().toLower();
    origin.host = url.host().toLower();
    // With the port filled in and the letters lowered, an address with and without its default
    // port gets the same key and so shares pooled connections.
    origin.port = url.port(origin.scheme == QLatin1String("https") ? 443 : 80);
    return origin;
}

QString Origin::key() const { return scheme + QStringLiteral("://") + host + QLatin1Char(':') + QString::number(port); }

HttpConnection::HttpConnection(Origin origin, QObject *parent) : QObject(parent), m_origin(std::move(origin))
{
    m_socket = new QSslSocket(this);
    // Over https the request waits for this signal; connected comes earlier, while the handshake
    // is still to do, and so writes for plain http alone.
    connect(m_socket, &QSslSocket::encrypted, this, [this] {
        m_handshakeDone = true;
        writeRequest();
    });
    connect(m_socket, &QSslSocket::connected, this, [this] {
        // A request is written whole; nothing is gained by holding back a segment.
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        if (m_origin.scheme != QLatin1String("https")) writeRequest();
    });
    connect(m_socket, &QSslSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(m_socket, &QSslSocket::errorOccurred, this, &HttpConnection::onSocketError);
    connect(m_socket, &QSslSocket::disconnected, this, [this] {
        if (!m_done) {
            Q_EMIT lostWhileIdle();
            return;
        }
        // A body without a stated length ends with the close. During the head or a counted body, a
        // close means the answer was cut short, which is a failure.
        if (m_body == Body::UntilClose && !m_inHead) {
            m_answer.body = m_buffer;
            finish({m_answer, QNetworkReply::NoError, {}, m_handshakeDone});
            return;
        }
        fail(QNetworkReply::RemoteHostClosedError, QStringLiteral("Connection closed"));
    });
}

HttpConnection::~HttpConnection() { abort(); }

void HttpConnection::send(const QByteArray &method, const QByteArray &target, const QByteArray &body, const QByteArray &contentType,
                          bool keepAlive, qint64 bodyLimit, std::function<void(WireOutcome)> done)
{
    // Expects no request to be under way: its callback would be replaced without being called. The
    // buffer and parse state start afresh, as the connection may have carried an earlier answer.
    m_done = std::move(done);
    m_keepAlive = keepAlive;
    m_bodyLimit = bodyLimit;
    m_buffer.clear();
    m_answer = HttpAnswer();
    m_inHead = true;
    m_body = Body::None;

    QByteArray head = method + ' ' + (target.isEmpty() ? QByteArray("/") : target) + " HTTP/1.1\r\n";
    head += "Host: " + hostHeader(m_origin).toUtf8() + "\r\n";
    head += "Accept: */*\r\n";
    head += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    if (method != "GET") {
        if (!contentType.isEmpty()) head += "Content-Type: " + contentType + "\r\n";
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    m_request = head + "\r\n" + body;

    if (m_socket->state() == QAbstractSocket::ConnectedState) {
        m_used = true;
        writeRequest();
        return;
    }
    if (m_origin.scheme == QLatin1String("https")) m_socket->connectToHostEncrypted(m_origin.host, quint16(m_origin.port));
    else m_socket->connectToHost(m_origin.host, quint16(m_origin.port));
}

void HttpConnection::abort()
{
    // Cleared first, because aborting an open socket emits disconnected: the caller must not hear
    // of it, and the handler emits lostWhileIdle instead.
    m_done = nullptr;
    if (m_socket) m_socket->abort();
}

bool HttpConnection::reusable() const { return m_keepAlive && m_serverKeepsAlive && m_socket->state() == QAbstractSocket::ConnectedState; }

bool HttpConnection::stillOpen() const
{
    if (!reusable() || m_socket->bytesAvailable() > 0 || m_socket->encryptedBytesAvailable() > 0) return false;
    // The kernel may know of a close that the event loop has not yet seen.
    const qintptr fd = m_socket->socketDescriptor();
    if (fd < 0) return false;
    char byte = 0;
    // Peeks at one byte without waiting for it or consuming it. 0 means the peer has closed, 1
    // that unasked bytes wait, such as a TLS close notice; just the "would block" error shows a
    // connection that is open and quiet.
    const ssize_t got = ::recv(int(fd), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

void HttpConnection::writeRequest()
{
    // m_request is emptied after the write, so a second signal cannot send it twice.
    if (!m_done || m_request.isEmpty()) return;
    engine::markStartMoment("first-request");
    m_socket->write(m_request);
    m_request.clear();
}

void HttpConnection::onReadyRead()
{
    if (!m_done) {
        // Nothing is owed on an idle connection: whatever comes ends it.
        m_socket->readAll();
        Q_EMIT lostWhileIdle();
        return;
    }
    m_buffer += m_socket->readAll();
    // What is held never passes the limit by more than one read (plus a head).
    if (!m_inHead && m_answer.body.size() + m_buffer.size() > m_bodyLimit + headLimit) {
        failTooLarge();
        return;
    }
    // A round reads a head, then what has come of the body. After an interim 1xx head m_inHead is
    // still set, so the next round reads the head that follows it.
    while (m_done) {
        if (m_inHead && !parseHead()) return;
        if (!m_inHead && !parseBody()) return;
    }
}

void HttpConnection::onSocketError()
{
    if (!m_done) return;
    const QAbstractSocket::SocketError error = m_socket->error();
    // A body that runs to the close ends with it.
    if (error == QAbstractSocket::RemoteHostClosedError) {
        if (m_body == Body::UntilClose && !m_inHead) {
            // The last bytes may not have passed through onReadyRead, so they are read and
            // measured here.
            m_buffer += m_socket->readAll();
            if (m_buffer.size() > m_bodyLimit) {
                failTooLarge();
                return;
            }
            m_answer.body = m_buffer;
            finish({m_answer, QNetworkReply::NoError, {}, m_handshakeDone});
            return;
        }
        fail(QNetworkReply::RemoteHostClosedError, QStringLiteral("Connection closed"));
        return;
    }
    fail(networkErrorOf(error), m_socket->errorString());
}

// The status line and headers; false until all of them are in.
bool HttpConnection::parseHead()
{
    const qsizetype end = m_buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (m_buffer.size() > headLimit) fail(QNetworkReply::ProtocolFailure, QStringLiteral("Header too long"));
        return false;
    }
    const QList<QByteArray> lines = m_buffer.left(end).split('\n');
    m_buffer.remove(0, end + 4);
    const QByteArray statusLine = lines.first().trimmed();
    const QList<QByteArray> status = statusLine.split(' ');
    bool ok = false;
    const int code = status.size() >= 2 ? status.at(1).toInt(&ok) : 0;
    if (!statusLine.startsWith("HTTP/1.") || !ok || code < 100 || code > 999) {
        fail(QNetworkReply::ProtocolFailure, QStringLiteral("Invalid status line"));
        return false;
    }
    // Interim answers carry nothing for the caller.
    if (code >= 100 && code < 200) return true;

    m_answer = HttpAnswer();
    m_answer.status = code;
    // The phrase starts after the second space: "HTTP/1.1 404 Not Found" gives "Not Found".
    // Without one reasonPhrase stays unset, and httpErrorAnswer then gives a null reason.
    const qsizetype phraseAt = statusLine.indexOf(' ', statusLine.indexOf(' ') + 1);
    if (phraseAt > 0) {
        const QString phrase = QString::fromLatin1(statusLine.mid(phraseAt + 1));
        if (!phrase.isEmpty()) m_answer.reasonPhrase = phrase;
    }
    bool chunked = false;
    std::optional<qint64> length;
    QByteArray connection;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-type") m_answer.contentType = value;
        else if (name == "location") m_answer.location = value;
        else if (name == "connection") connection = value;
        else if (name == "transfer-encoding") chunked = hasToken(value, "chunked");
        else if (name == "content-length") {
            const qint64 value64 = value.toLongLong(&ok);
            if (ok && value64 >= 0) length = value64;
        }
    }
    const bool http10 = statusLine.startsWith("HTTP/1.0");
    // HTTP/1.1 connections stay open unless the server says close; HTTP/1.0 ones close unless it
    // says keep-alive.
    m_serverKeepsAlive = http10 ? hasToken(connection, "keep-alive") : !hasToken(connection, "close");
    m_inHead = false;
    // The order decides: 204 and 304 have no body whatever their headers say, and chunked wins
    // over Content-Length. With neither, the close alone ends the body, so such a connection
    // cannot be reused.
    if (code == 204 || code == 304) m_body = Body::None;
    else if (chunked) m_body = Body::Chunked;
    else if (length) m_body = Body::Length;
    else m_body = Body::UntilClose;
    m_remaining = length && !chunked ? *length : -1;
    if (m_body == Body::Length && m_remaining > m_bodyLimit) {
        failTooLarge();
        return false;
    }
    if (m_body == Body::UntilClose) m_serverKeepsAlive = false;
    // With no body bytes to come, no later read would end the request, so it ends here.
    if (m_body == Body::None || (m_body == Body::Length && m_remaining == 0)) finish({m_answer, {}, {}, m_handshakeDone});
    return true;
}

// The body so far; false while more is to come.
bool HttpConnection::parseBody()
{
    if (m_body == Body::UntilClose) {
        if (m_buffer.size() > m_bodyLimit) failTooLarge();
        return false;
    }
    if (m_body == Body::Length) {
        // Takes no more than is owed; surplus bytes stay in the buffer, and finish then rules out
        // reuse.
        const qint64 take = std::min<qint64>(m_remaining, m_buffer.size());
        m_answer.body += m_buffer.left(take);
        m_buffer.remove(0, take);
        m_remaining -= take;
        if (m_remaining > 0) return false;
        finish({m_answer, {}, {}, m_handshakeDone});
        return true;
    }
    // Chunked: m_remaining is the rest of the current chunk and its line
    // break, or -1 while a size line is awaited.
    while (true) {
        if (m_remaining < 0) {
            const qsizetype eol = m_buffer.indexOf("\r\n");
            if (eol < 0) return false;
            bool ok = false;
            // The size is hexadecimal and may be followed by extensions: "1a;x=1" gives 26.
            const qint64 size = m_buffer.left(eol).split(';').first().trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) {
                fail(QNetworkReply::ProtocolFailure, QStringLiteral("Invalid chunk size"));
                return false;
            }
            if (m_answer.body.size() + size > m_bodyLimit) {
                failTooLarge();
                return false;
            }
            m_buffer.remove(0, eol + 2);
            if (size == 0) {
                // Trailers end with an empty line.
                const qsizetype end = m_buffer.startsWith("\r\n") ? 0 : m_buffer.indexOf("\r\n\r\n");
                if (end < 0) {
                    // Puts the size line back, so that the next call meets the last chunk again
                    // and looks once more for the end of the trailers.
                    m_buffer.prepend("0\r\n");
                    return false;
                }
                finish({m_answer, {}, {}, m_handshakeDone});
                return true;
            }
            // Counts the line break after the data: a chunk "hello" of size 5 makes 7, of which 5
            // bytes go to the body and 7 leave the buffer once they are in.
            m_remaining = size + 2;
        }
        if (m_buffer.size() < m_remaining) return false;
        m_answer.body += m_buffer.left(m_remaining - 2);
        m_buffer.remove(0, m_remaining);
        m_remaining = -1;
    }
}

void HttpConnection::finish(WireOutcome outcome)
{
    // Taken out before the call, so the callback may start the next request without its new m_done
    // being cleared afterwards. Reuse is settled before the call too, because give asks reusable.
    auto done = std::move(m_done);
    m_done = nullptr;
    if (!m_buffer.isEmpty()) m_serverKeepsAlive = false; // more than was owed: the connection is not clean
    if (done) done(std::move(outcome));
}

void HttpConnection::fail(QNetworkReply::NetworkError error, const QString &text)
{
    m_serverKeepsAlive = false;
    WireOutcome outcome;
    outcome.error = error;
    outcome.errorString = text;
    outcome.handshakeDone = m_handshakeDone;
    // Taken first: the abort below reports the close again.
    auto done = std::move(m_done);
    m_done = nullptr;
    m_socket->abort();
    if (done) done(std::move(outcome));
}

void HttpConnection::failTooLarge()
{
    m_serverKeepsAlive = false;
    WireOutcome outcome;
    outcome.error = QNetworkReply::ProtocolFailure;
    outcome.errorString = api::failure::answerTooLarge;
    outcome.handshakeDone = m_handshakeDone;
    outcome.tooLarge = true;
    auto done = std::move(m_done);
    m_done = nullptr;
    m_buffer.clear();
    m_answer = HttpAnswer();
    m_socket->abort();
    if (done) done(std::move(outcome));
}

ConnectionPool::ConnectionPool(QObject *parent) : QObject(parent)
{
    // Idle sockets close while the application still exists: a TLS socket
    // closed after it reaches for the TLS backend that went with it.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            // The map is emptied first: deleting an open connection makes it emit lostWhileIdle,
            // and drop then finds nothing to remove instead of changing the lists being walked.
            const auto idle = std::exchange(m_idle, {});
            for (const QList<HttpConnection *> &connections : idle) qDeleteAll(connections);
        });
}

HttpConnection *ConnectionPool::take(const Origin &origin)
{
    QList<HttpConnection *> &idle = m_idle[origin.key()];
    while (!idle.isEmpty()) {
        HttpConnection *connection = idle.takeLast();
        // Undoes what give set up: the signal connections, the idle timer and the parent, after
        // which the caller owns the connection. The timer is found as a direct QTimer child, so
        // another such child of HttpConnection could be deleted in its place.
        connection->disconnect(this);
        delete connection->findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
        connection->setParent(nullptr);
        if (connection->stillOpen()) return connection;
        connection->deleteLater();
    }
    return nullptr;
}

void ConnectionPool::give(HttpConnection *connection)
{
    if (!connection) return;
    if (!connection->reusable()) {
        // give may run inside the connection's own callback, so the deletion waits for the event
        // loop.
        connection->deleteLater();
        return;
    }
    connection->setParent(this);
    m_idle[connection->origin().key()].append(connection);
    // The timer is a child of the connection and goes with it, unless take deletes it sooner.
    QTimer *idle = makeAppTimer(idleMs, connection, true);
    connect(idle, &QTimer::timeout, this, [this, connection] { drop(connection); });
    connect(connection, &HttpConnection::lostWhileIdle, this, [this, connection] { drop(connection); });
    idle->start();
}

void ConnectionPool::drop(HttpConnection *connection)
{
    QList<HttpConnection *> &idle = m_idle[connection->origin().key()];
    // The idle timer and the lost signal can both lead here; a second call finds the connection
    // gone from the list and stops.
    if (!idle.removeOne(connection)) return;
    connection->disconnect(this);
    connection->abort();
    connection->deleteLater();
}

} // namespace zatra
