#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkReply>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <optional>

namespace zatra {

// An HTTP answer as it came off the wire.
struct HttpAnswer {
    int status = 0;
    std::optional<QString> reasonPhrase;
    QByteArray body;
    QByteArray contentType;
    QByteArray location; // of a redirect
};

// Why a request has no answer to hand back. text is the failure's text form
// (a type name, ": ", what happened); it may name the address until scrubbed.
struct RequestFailure {
    QString type;
    QString text;
    QString code;
};

struct DecodedBody {
    std::optional<QJsonObject> object; // none for an empty body
    std::optional<RequestFailure> failure;
    bool text = false; // the body was no JSON object: object is {"data": text}
};

// The body read with the charset of its Content-Type (UTF-8, US-ASCII, else
// Latin-1). One JSON object on one line is decoded; any other text becomes
// {"data": text}.
DecodedBody decodeAnswerBody(const QByteArray &body, const QByteArray &contentType);

// The answer map of an HTTP answer: success, error map or, with raw, the
// server's object.
QJsonObject answerFor(int status, const std::optional<QString> &reasonPhrase, const std::optional<QJsonObject> &object, bool raw);
// The object itself when it holds "error"; else {"error": {code, reason, message, the object's entries}}.
QJsonObject httpErrorAnswer(int status, const std::optional<QString> &reasonPhrase, const std::optional<QJsonObject> &object);

RequestFailure failureFromNetworkError(QNetworkReply::NetworkError error, const QString &errorString, const QString &address, bool overTls,
                                       bool handshakeDone);
RequestFailure timeoutFailure(std::chrono::milliseconds timeout);
RequestFailure hostChangedFailure();
RequestFailure answerTooLargeFailure();
RequestFailure malformedAddressFailure();

// The text without the address, the user's token or any sign.
QString scrubFailureText(const QString &text, const QString &address);

// {"error": {"raw": {"type", "text"}, "reason", "message", "error_code"}}
QJsonObject failureAnswer(const RequestFailure &failure, const QString &address);

struct FailureEvent {
    QString name;
    QVariantMap parameters;
};
// "invalid_domain" for the heartbeat path, else "error_app_api", with its parameters.
FailureEvent failureEvent(const RequestFailure &failure, const QString &address);

} // namespace zatra
