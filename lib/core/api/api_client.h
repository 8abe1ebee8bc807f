#pragma once

#include "core/api/api_request.h"
#include "core/api/api_response.h"
#include "core/api/fetch_freshness.h"
#include "core/api/ordered_json.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <variant>

namespace zatra {

class ConnectionPool;

// What a request's exchange with the server ended in: an answer or a failure.
struct Exchange {
    std::optional<HttpAnswer> answer;
    std::optional<RequestFailure> failure;
};

// How an answer in hand becomes an answer map.
struct AnswerHandling {
    // The server's decoded object whatever the status.
    bool raw = false;
    // With raw: only a 2xx JSON object is the server's own; the rest is the HTTP error map.
    bool rawOnSuccess = false;
    // The request went to a whole address: the answer is not checked against the working hosts.
    bool absolute = false;
};

// The one client of the service's API. Every request gets the common and
// attribution fields and a signature, is repeated on 503, and ends in an
// answer map: {"data": …} on success, {"error": …} for HTTP and transport
// failures, which are never raised. It also keeps the fetch freshness of the
// content that loaders fetch through it.
//
// Each call is one request on the wire (503 repeats aside), limited to 30 s
// unless its options say otherwise. GETs reuse idle connections per host;
// a POST always goes on a connection of its own. No redirect is followed to
// another host or to plain http.
class ApiClient : public QObject, public FetchFreshness {
    Q_OBJECT
public:
    // Trusts the installation's extra CA certificates from its first request
    // on (reading them needs the TLS library, which start-up loads meanwhile).
    explicit ApiClient(QObject *parent = nullptr);

    QCoro::Task<QJsonObject> apiGet(QString path, GetOptions options = {});
    QCoro::Task<QJsonObject> apiPost(QString path, OrderedJsonObject params = {}, PostOptions options = {});

    // The answer handling shared by both operations: waits for the exchange
    // and turns it into an answer map. base is what the request was sent to.
    QCoro::Task<QJsonObject> handleApiResponse(QCoro::Task<Exchange> pending, QString base, QString address, AnswerHandling handling);
    // The steps for an answer in hand: a map, or the failure that replaces it.
    std::variant<QJsonObject, RequestFailure> handleAnswer(const HttpAnswer &answer, const QString &base, AnswerHandling handling);
    // Logs the failure event and gives the failure's answer map.
    QJsonObject handleFailure(const RequestFailure &failure, const QString &address);

    // Adds the installation's extra roots to the default trust store, at the
    // first request rather than at start-up; the node probe, which trusts the
    // same roots, calls it before its first handshake.
    void trustExtraCertificatesOnce();

Q_SIGNALS:
    // A fetch was marked as begun (running) or ended, loaded or failed.
    void inFlightChanged(const QString &fetchKey, bool running);

protected:
    void inFlightSet(const QString &fetchKey, bool running) override { Q_EMIT inFlightChanged(fetchKey, running); }

private:
    void applyAnswerTimes(const QJsonObject &object);

    QPointer<ConnectionPool> m_pool;
    bool m_extraTrusted = false;
};

// Lower-case hex MD5 of the UTF-8 text; the empty text for none.
QString md5Hex(const std::optional<QString> &text);

} // namespace zatra
