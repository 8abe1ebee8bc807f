#pragma once

#include "core/api/api_response.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QSslSocket;
class QTimer;

namespace zatra {

// Scheme, host and port: what a connection can be reused for.
struct Origin {
    QString scheme;
    QString host;
    int port = 0;

    static Origin of(const QUrl &url);
    QString key() const;
    bool operator==(const Origin &other) const = default;
};

// How one request on one connection ended. Without an answer, error says
// why.
struct WireOutcome {
    std::optional<HttpAnswer> answer;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    bool handshakeDone = false;
    // The answer's body grew past the limit; the connection was closed.
    bool tooLarge = false;
};

// One HTTP/1.1 connection carrying one request at a time, written here
// rather than through Qt's HTTP layer, which sends a request again by itself
// when a connection closes and so cannot promise one request on the wire.
// Main thread only.
class HttpConnection : public QObject {
    Q_OBJECT
public:
    explicit HttpConnection(Origin origin, QObject *parent = nullptr);
    ~HttpConnection() override;

    // Sends method and target (already encoded) on this connection, opening
    // it first when needed; done is called once, unless abort() comes first.
    // keepAlive false asks the server to close after answering. A body of
    // more than bodyLimit bytes closes the connection as soon as it shows
    // (tooLarge), so no answer is held beyond it.
    void send(const QByteArray &method, const QByteArray &target, const QByteArray &body, const QByteArray &contentType, bool keepAlive,
              qint64 bodyLimit, std::function<void(WireOutcome)> done);
    void abort();

    const Origin &origin() const { return m_origin; }
    // Whether an earlier request went over this connection.
    bool wasUsed() const { return m_used; }
    // Whether the last answer left the connection open for another request.
    bool reusable() const;
    // Whether the peer has, as far as can be seen without waiting, left an
    // idle connection alone: no end of stream, no reset, nothing unasked-for.
    bool stillOpen() const;

Q_SIGNALS:
    // The connection closed (or sent something) while no request was on it.
    void lostWhileIdle();

private:
    enum class Body { None, Length, Chunked, UntilClose };

    void writeRequest();
    void onReadyRead();
    void onSocketError();
    bool parseHead();
    bool parseBody();
    void finish(WireOutcome outcome);
    void fail(QNetworkReply::NetworkError error, const QString &text);
    void failTooLarge();

    Origin m_origin;
    QSslSocket *m_socket = nullptr;
    QByteArray m_request;
    QByteArray m_buffer;
    std::function<void(WireOutcome)> m_done;
    HttpAnswer m_answer;
    Body m_body = Body::None;
    qint64 m_remaining = 0;
    qint64 m_bodyLimit = 0;
    bool m_inHead = true;
    bool m_keepAlive = false;
    bool m_serverKeepsAlive = false;
    bool m_used = false;
    bool m_handshakeDone = false;
};

// Idle connections for GET requests, by origin. A connection is closed after
// idleMs without a request, well before a server would drop it.
class ConnectionPool : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 idleMs = 3000;

    explicit ConnectionPool(QObject *parent = nullptr);

    // An idle connection to origin that is still open, or none; the caller
    // owns what it gets.
    HttpConnection *take(const Origin &origin);
    // Keeps the connection for a later GET when it may be reused, else deletes it.
    void give(HttpConnection *connection);

private:
    void drop(HttpConnection *connection);

    QHash<QString, QList<HttpConnection *>> m_idle;
};

} // namespace zatra
