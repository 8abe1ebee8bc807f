/*
 * Turns the outcome of an HTTP request into the JSON map that callers work with. A body is decoded
 * to an object, to text wrapped in one, or to a failure; answerFor then shapes the object by
 * status into a success or error map. When there is no answer to hand back, a RequestFailure is
 * built instead, from which failureAnswer makes the error map and failureEvent a report. Both
 * first pass its text through scrubFailureText, because the text may hold the address or the
 * user's token.
 */
#include "core/api/api_response.h"

#include "core/api/api_constants.h"
#include "core/api/api_request.h"
#include "core/app/core_seam.h"
#include "core/l10n/locale_service.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrlQuery>

#include <algorithm>

namespace zatra {
namespace {

// Starts at the second part, since the first is the media type, and takes the first charset
// parameter it meets. The value loses its quotes and capitals: text/html; Charset="UTF-8" gives
// utf-8. Without a charset the result is empty, which decodeAnswerBody treats as Latin-1.
QByteArray charsetOf(const QByteArray &contentType)
{
    const QList<QByteArray> parts = contentType.split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts[i].trimmed();
        const qsizetype eq = part.indexOf('=');
        if (eq < 0 || part.left(eq).trimmed().toLower() != "charset") continue;
        QByteArray value = part.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) value = value.mid(1, value.size() - 2);
        return value.toLower();
    }
    return {};
}

// The text repeats the type before ": " because failureEvent cuts it there to get the bare reason.
RequestFailure formatFailure(const QString &what)
{
    return {api::failure::format, api::failure::format + QStringLiteral(": ") + what, api::code::other};
}

} // namespace

DecodedBody decodeAnswerBody(const QByteArray &body, const QByteArray &contentType)
{
    // An empty body is no failure: neither object nor failure is set, and answerFor decides by
    // status what it becomes.
    if (body.isEmpty()) return {};

    const QByteArray charset = charsetOf(contentType);
    const bool utf8 = charset == "utf-8" || charset == "utf8";
    const bool ascii = std::none_of(body.begin(), body.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; });
    if ((charset == "us-ascii" || charset == "ascii") && !ascii)
        return {std::nullopt, formatFailure(QStringLiteral("the body is not US-ASCII"))};

    // The braces and line breaks are single bytes in all three charsets, so
    // the bytes tell whether the text is one object on one line.
    const bool oneObject = body.startsWith('{') && body.endsWith('}') && !body.contains('\n') && !body.contains('\r');
    if (oneObject) {
        // The JSON reader takes UTF-8 and refuses it when invalid; only
        // Latin-1 text beyond ASCII needs converting first.
        const QByteArray json = utf8 || ascii ? body : QString::fromLatin1(body).toUtf8();
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(json, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return {std::nullopt, formatFailure(QStringLiteral("%1 at offset %2").arg(error.errorString()).arg(error.offset))};
        return {document.object(), std::nullopt};
    }

    QString text;
    if (utf8) {
        // Stateless makes a sequence cut off at the end of the body count as an error, and
        // ConvertInitialBom keeps a leading byte order mark in the text instead of dropping it.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        text = decoder.decode(body);
        if (decoder.hasError()) return {std::nullopt, formatFailure(QStringLiteral("the body is not valid UTF-8"))};
    } else {
        text = QString::fromLatin1(body);
    }
    return {QJsonObject{{api::key::data, text}}, std::nullopt, true};
}

// Without raw, a 2xx answer is brought to a map that holds "data": {"id": 7} becomes {"data":
// {"id": 7}}, and no object gives an empty one. With raw, a missing object leads to the error map
// even for status 200.
QJsonObject answerFor(int status, const std::optional<QString> &reasonPhrase, const std::optional<QJsonObject> &object, bool raw)
{
    if (!raw && status >= 200 && status <= 299) {
        if (!object) return {{api::key::data, QJsonObject()}};
        if (!object->contains(api::key::data)) return {{api::key::data, *object}};
        return *object;
    }
    if (raw && object) return *object;
    return httpErrorAnswer(status, reasonPhrase, object);
}

QJsonObject httpErrorAnswer(int status, const std::optional<QString> &reasonPhrase, const std::optional<QJsonObject> &object)
{
    if (object && object->contains(api::key::error)) return *object;

    const QString phrase = reasonPhrase.value_or(QString());
    QJsonObject error{
        {api::key::code, status},
        {api::key::reason, reasonPhrase ? QJsonValue(*reasonPhrase) : QJsonValue()},
        {api::key::message,
         localeServiceOf().translateFirst({api::translation::error503WithCode, api::translation::error503},
                                          {{QStringLiteral("code"), QString::number(status)}, {QStringLiteral("phrase"), phrase}})},
    };
    if (object) {
        // insert replaces, so the server's entries win over the three set above: for status 404,
        // {"message": "gone"} keeps code 404 but changes message to "gone".
        for (auto it = object->begin(); it != object->end(); ++it) error.insert(it.key(), it.value());
    }
    return {{api::key::error, error}};
}

RequestFailure failureFromNetworkError(QNetworkReply::NetworkError error, const QString &errorString, const QString &address, bool overTls,
                                       bool handshakeDone)
{
    // A connection that ends before the TLS handshake is done failed the handshake.
    const bool tls =
        error == QNetworkReply::SslHandshakeFailedError || (overTls && !handshakeDone && error == QNetworkReply::RemoteHostClosedError);
    if (tls) return {api::failure::tls, api::failure::tls + QStringLiteral(": ") + errorString, api::code::tls};
    // The ", uri=" part must match the one scrubFailureText removes, or ", uri=[URL]" would be
    // left in the text shown.
    const QString text = api::failure::client + QStringLiteral(": ") + errorString + QStringLiteral(", uri=") + address;
    // The code follows the wording, not the error value: "Connection timed out" gives
    // clientTimeout, so another wording of the same error can change the code.
    const QString code = text.toLower().contains(QLatin1String("timed out")) ? api::code::clientTimeout : api::code::clientError;
    return {api::failure::client, text, code};
}

RequestFailure timeoutFailure(std::chrono::milliseconds timeout)
{
    return {api::failure::timeout, api::failure::timeout + QStringLiteral(": no answer within %1 ms").arg(timeout.count()),
            api::code::requestTimeout};
}

RequestFailure hostChangedFailure()
{
    return {api::failure::plain, api::failure::plain + QStringLiteral(": ") + api::failure::hostChanged, api::code::other};
}

RequestFailure answerTooLargeFailure()
{
    return {api::failure::plain, api::failure::plain + QStringLiteral(": ") + api::failure::answerTooLarge, api::code::other};
}

RequestFailure malformedAddressFailure() { return formatFailure(QStringLiteral("malformed address")); }

QString scrubFailureText(const QString &text, const QString &address)
{
    QString out = text;
    if (!address.isEmpty()) {
        const QUrl url = QUrl::fromEncoded(address.toUtf8());
        QStringList forms{address, url.toString(QUrl::FullyEncoded), url.toString(), url.toDisplayString()};
        // An address that does not parse gives empty forms, and replacing an empty text would
        // insert [URL] throughout.
        forms.removeAll(QString());
        // The longest form goes first: a shorter one that is its beginning would otherwise be
        // replaced inside it and leave the rest, such as the query, in the text.
        std::sort(forms.begin(), forms.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
        for (const QString &form : forms) out.replace(form, QStringLiteral("[URL]"));
    }
    out.remove(QStringLiteral(", uri=[URL]"));

    // Whatever still looks like an address or carries a secret.
    static const QRegularExpression addressPattern(QStringLiteral("\\bhttps?://[^\\s,]+"));
    static const QRegularExpression secretField(QStringLiteral("\\b(token|sign|password|code)=[^&\\s,]*"));
    // Addresses go first, together with their query; the fields then cover what stands outside an
    // address, such as sign=ab12&page=3, which becomes sign=[HIDDEN]&page=3.
    out.replace(addressPattern, QStringLiteral("[URL]"));
    out.replace(secretField, QStringLiteral("\\1=[HIDDEN]"));
    const std::optional<QString> token = coreSeam().userToken();
    if (token && !token->isEmpty()) out.replace(*token, QStringLiteral("[HIDDEN]"));
    return out;
}

// The text is scrubbed once and used both under raw and as the reason. failure.code serves twice,
// as the error code and as the key of the translated message.
QJsonObject failureAnswer(const RequestFailure &failure, const QString &address)
{
    const QString text = scrubFailureText(failure.text, address);
    return {{api::key::error, QJsonObject{
                                  {api::key::raw, QJsonObject{{api::key::type, failure.type}, {api::key::text, text}}},
                                  {api::key::reason, text},
                                  {api::key::message, localeServiceOf().translate(failure.code)},
                                  {api::key::errorCode, failure.code},
                              }}};
}

FailureEvent failureEvent(const RequestFailure &failure, const QString &address)
{
    const QUrl url = QUrl::fromEncoded(address.toUtf8());
    const QString path = url.path(QUrl::FullyEncoded);
    FailureEvent event;
    event.name = path == api::heartbeatPath ? api::event::invalidDomain : api::event::errorAppApi;

    if (event.name == api::event::errorAppApi) {
        QString shown = path;
        const QUrlQuery query(url);
        if (query.hasQueryItem(api::key::cmd)) shown += QStringLiteral("?cmd=") + query.queryItemValue(api::key::cmd, QUrl::FullyDecoded);
        event.parameters.insert(api::key::url, shown);
    }
    event.parameters.insert(api::key::host, url.scheme() + QStringLiteral("://") + url.host() + portSuffix(url));

    QString reason = scrubFailureText(failure.text, address);
    if (!url.host().isEmpty()) reason.replace(url.host(), QStringLiteral("HOST"));
    QString cutOff;
    const qsizetype colon = reason.indexOf(QStringLiteral(": "));
    // A text such as "Type: what happened" is split at its first ": "; without one the whole text
    // stays the reason and the type gets no addition.
    if (colon > 0) {
        cutOff = reason.left(colon);
        reason = reason.mid(colon + 2);
    }
    QString type = failure.type;
    if (!cutOff.isEmpty()) {
        QString rest = cutOff.toLower();
        const qsizetype first = rest.indexOf(QLatin1String("exception"));
        // One "exception" (9 letters) is discounted, so cutOff joins the type only when it names a
        // second one: "IoException" adds nothing, while "IoException in TaskException" is added
        // whole.
        if (first >= 0) rest.remove(first, 9);
        if (rest.contains(QLatin1String("exception"))) type += QStringLiteral(": ") + cutOff;
    }
    event.parameters.insert(api::key::reason, reason);
    event.parameters.insert(api::key::type, type);
    event.parameters.insert(api::key::code, failure.code);
    return event;
}

} // namespace zatra
