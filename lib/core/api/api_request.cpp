/*
 * Builds what a request sends: the target address of a GET, and the address and JSON body of a
 * POST. A GET carries its common fields, attribution pairs, timestamp and signature in the query,
 * while a POST carries them in the body and leaves its address bare. In both, signing is the last
 * step, since the hash covers only what is there by then. Host, language, device and clock are
 * read from shared application state at each build, so the same call built twice can differ.
 */
#include "core/api/api_request.h"

#include "base/install_settings.h"
#include "core/api/api_client.h"
#include "core/api/api_constants.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/hosts/host_state.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace zatra {
namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

// Works on UTF-8 bytes, not characters, so one character can give several escapes: "é" is the
// bytes C3 A9 and becomes "%C3%A9". The result is pure ASCII, which is why Latin-1 can read it
// back.
QString percentEncode(const QString &text, bool (*keep)(char))
{
    const QByteArray bytes = text.toUtf8();
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (const char c : bytes) {
        if (keep(c)) {
            out += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += hexDigits[byte >> 4];
            out += hexDigits[byte & 0xF];
        }
    }
    return QString::fromLatin1(out);
}

bool isAlphaNumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Keeps the characters that structure an address, so a whole path with its query survives. "%" is
// not kept: text that is already encoded would be encoded twice, "%20" turning into "%2520".
bool keptInUri(char c)
{
    if (isAlphaNumeric(c)) return true;
    switch (c) {
    case '@':
    case '!':
    case '#':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case '-':
    case '.':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '_':
    case '~': return true;
    default: return false;
    }
}

// "&", "=", "+" and "?" are escaped here, so a key or value cannot end its pair or start another.
bool keptInComponent(char c) { return isAlphaNumeric(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Appends the encoded pairs behind "?" or "&"; hasQuery tells which and is kept up to date.
void appendFields(QString &out, bool &hasQuery, const QueryFields &fields)
{
    if (fields.isEmpty()) return;
    out += hasQuery ? QLatin1Char('&') : QLatin1Char('?');
    hasQuery = true;
    bool first = true;
    for (const auto &[key, value] : fields) {
        if (!first) out += QLatin1Char('&');
        first = false;
        out += encodeQueryComponent(key);
        out += QLatin1Char('=');
        out += encodeQueryComponent(value);
    }
}

QString timestampText() { return QString::number(AppClock::now().toMSecsSinceEpoch()); }

// An override that is present but empty is still sent as an empty channel; only a missing one
// gives the application's own. The cut counts UTF-16 units.
QString channelField(const std::optional<QString> &channelOverride)
{
    if (!channelOverride) return AppContext::channel;
    return channelOverride->left(api::channelOverrideLimit);
}

// "key=value" pairs of the signed map, sorted; strings bare, other values as JSON.
QString joinedFields(const QList<OrderedJsonObject::Entry> &entries)
{
    QString out;
    for (const auto &[key, value] : entries) {
        out += key + QLatin1Char('=');
        out += value.isString() ? value.toString() : compactJsonText(value);
    }
    return out;
}

} // namespace

QString querySeparator(const QString &address) { return address.contains(QLatin1Char('?')) ? QStringLiteral("&") : QStringLiteral("?"); }

QString portSuffix(const QUrl &address)
{
    const QString scheme = address.scheme().toLower();
    // 0 stands for a scheme with no known port, so such an address gives no suffix unless it names
    // a port itself; 8443 gives ":8443".
    const int fallback = scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : 0;
    const int port = address.port(fallback);
    if (port == 443 || port == 80 || port == 0) return {};
    return QLatin1Char(':') + QString::number(port);
}

QueryFields clipboardAttributionParams()
{
    const auto entry = appConfig().remoteConfig.value(api::reqAppendClipboardData);
    if (!entry) return {};
    QueryFields out;
    QSet<QString> seen;
    for (const QString &key : entry->split(QLatin1Char('|'))) {
        // With the entry "a|b|a" and a map that holds only a, one pair comes out: b has no value
        // and the second a is a repeat. The order follows the entry, not the map.
        if (seen.contains(key) || !appContext().attributionMap.contains(key)) continue;
        seen.insert(key);
        out.append({key, appContext().attributionMap.value(key)});
    }
    return out;
}

QString encodeUri(const QString &text) { return percentEncode(text, keptInUri); }

QString encodeQueryComponent(const QString &text) { return percentEncode(text, keptInComponent); }

QString appendQueryFields(const QString &address, const QueryFields &fields)
{
    QString out = address;
    bool hasQuery = address.contains(QLatin1Char('?'));
    appendFields(out, hasQuery, fields);
    return out;
}

QList<QString> signatureSubstitutionTable()
{
    const QJsonValue setting = platform::InstallSettings::instance().value(api::setting::signatureSubstitution);
    const QString text = setting.isString() ? setting.toString() : api::defaultSignatureSubstitution;
    QList<QString> table;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A surrogate pair is one table entry, so a character outside the basic plane counts once
        // towards the eleven, one for "&" and ten for the digits.
        const qsizetype width = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2 : 1;
        table.append(text.mid(i, width));
        i += width - 1;
    }
    if (table.size() == 11) return table;
    // A table the service cannot share would fail every request; fall back to the shipped one.
    table.clear();
    for (const QChar c : api::defaultSignatureSubstitution) table.append(QString(c));
    return table;
}

QString substitute(const QString &text)
{
    static const QString replaced = QStringLiteral("&0123456789");
    // Every signature substitutes; the table is worked out again only when the setting changes.
    static QJsonValue cachedSetting(QJsonValue::Undefined);
    static QList<QString> finalReplacement;
    const QJsonValue setting = platform::InstallSettings::instance().value(api::setting::signatureSubstitution);
    // The emptiness test forces the first build: an unset setting could compare equal to the
    // initial Undefined and leave the table empty.
    if (finalReplacement.isEmpty() || setting != cachedSetting) {
        const QList<QString> table = signatureSubstitutionTable();
        // The replacements run one after another, so a character put in by
        // one step is replaced again by each later step for that character.
        finalReplacement.clear();
        for (qsizetype i = 0; i < replaced.size(); ++i) {
            QString result = table.at(i);
            // Only later steps apply. If "&" maps to "3" and "3" to "x", "&" ends as "x"; if "5"
            // maps to "3", it stays "3", because the step for "3" has already passed.
            for (qsizetype later = i + 1; later < replaced.size(); ++later) result.replace(replaced.at(later), table.at(later));
            finalReplacement.append(result);
        }
        cachedSetting = setting;
    }

    // Gives the position in the replaced list: "&" is 0, "0" is 1 and "7" is 8; -1 leaves the
    // character as it is.
    const auto indexOf = [](char16_t u) -> qsizetype {
        if (u == u'&') return 0;
        return u >= u'0' && u <= u'9' ? qsizetype(u - u'0') + 1 : -1;
    };
    // When every replacement is a single UTF-16 unit the length cannot change and the copy is
    // overwritten in place. One surrogate pair in the table sends all text through the appending
    // loop below.
    const bool singleUnits = std::all_of(finalReplacement.begin(), finalReplacement.end(), [](const QString &r) { return r.size() == 1; });
    if (singleUnits) {
        QString out = text;
        for (QChar &c : out) {
            const qsizetype at = indexOf(c.unicode());
            if (at >= 0) c = finalReplacement.at(at).at(0);
        }
        return out;
    }
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const qsizetype at = indexOf(c.unicode());
        if (at < 0) out += c;
        else out += finalReplacement.at(at);
    }
    return out;
}

// "/a" becomes "/a?timestamp=…&sign=…", and "/a?b=1" continues with "&timestamp=…". Substitution
// shapes only the hash input; the returned text keeps its own characters. Anything appended
// afterwards is outside the signature.
QString requestSign(const QString &subject, int version)
{
    Q_UNUSED(version);
    const QString signedText = subject + querySeparator(subject) + api::key::timestamp + QLatin1Char('=') + timestampText();
    return signedText + QStringLiteral("&sign=") + md5Hex(substitute(signedText));
}

// Leaves the timestamp in the caller's body, because the server needs the value that was hashed,
// but only returns the signature. Sorting works on a copy, so the body keeps its own order; nested
// objects are not sorted here. From version 3 on the joined pairs are hashed without substitution,
// below that the substituted JSON text.
QString requestSign(OrderedJsonObject &subject, int version)
{
    subject.insert(api::key::timestamp, QJsonValue(AppClock::now().toMSecsSinceEpoch()));
    QList<OrderedJsonObject::Entry> sorted = subject.entries();
    // QString's operator< compares UTF-16 code units.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    if (version >= 3) return md5Hex(joinedFields(sorted));
    OrderedJsonObject ordered;
    for (const auto &[key, value] : sorted) ordered.insert(key, value);
    return md5Hex(substitute(ordered.toJsonText()));
}

RequestAddress buildGetAddress(QString path, const GetOptions &options)
{
    // The empty path is the root, and is sent and signed as such.
    if (!options.absolute && !path.startsWith(QLatin1Char('/'))) path.prepend(QLatin1Char('/'));

    QString tail;
    // Starts from the path, because the caller may have put a query there already; the tail is
    // built apart from it so that its encoded fields are not encoded again.
    bool hasQuery = path.contains(QLatin1Char('?'));
    appendFields(tail, hasQuery, options.query);
    if (options.commonFields) {
        const QueryFields common{
            {api::field::app, AppContext::appId()},
            {api::field::version, AppConfig::appVersion()},
            {api::field::lang, options.languageOverride.value_or(appConfig().languageCode)},
            {api::field::platform, api::platformName},
            {api::field::device, appContext().deviceId},
            {api::field::channel, channelField(options.channelOverride)},
        };
        appendFields(tail, hasQuery, common);
    }
    appendFields(tail, hasQuery, clipboardAttributionParams());

    RequestAddress out;
    out.base = options.absolute ? QString() : hostState().chosenHost;
    // Cuts the prefix by length alone, so the text must really begin with it. With a prefix of 10,
    // a path of 7 and a tail of 20, the path is emptied and the tail loses 3. This has to precede
    // encoding, which would change the lengths. Text shorter than the prefix is left whole and
    // keeps the base chosen above.
    if (!options.hostPrefix.isEmpty() && path.size() + tail.size() >= options.hostPrefix.size()) {
        const qsizetype fromPath = std::min(path.size(), options.hostPrefix.size());
        path.remove(0, fromPath);
        tail.remove(0, options.hostPrefix.size() - fromPath);
        out.base = options.hostPrefix;
    }
    // Only the caller's own text is encoded as a whole; the fields are encoded already.
    out.target = encodeUri(path) + tail;
    if (!options.isSigned) return out;
    // The signature covers what is sent: an absolute address's scheme and
    // host stay outside it, as a host prefix would.
    qsizetype signedFrom = 0;
    if (options.absolute && options.hostPrefix.isEmpty()) {
        static const QRegularExpression origin(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://[^/?#]*"));
        // Without a match the length is 0 and the whole target is signed. An origin of 13
        // characters followed by "/a" leaves just "/a" to the signature.
        signedFrom = origin.match(out.target).capturedLength();
    }
    out.target = out.target.left(signedFrom) + requestSign(out.target.mid(signedFrom));
    return out;
}

RequestAddress buildPostAddress(const QString &path)
{
    const QString rooted = path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
    return {hostState().chosenHost, encodeUri(rooted)};
}

OrderedJsonObject buildPostBody(const OrderedJsonObject &params, const PostOptions &options)
{
    // Works on a copy, so the caller's parameters stay free of the common fields, timestamp and
    // signature.
    OrderedJsonObject body = params;
    body.insert(api::field::app, AppContext::appId());
    body.insert(api::field::version, AppConfig::appVersion());
    body.insert(api::field::lang, appConfig().languageCode);
    body.insert(api::field::platform, api::platformName);
    body.insert(api::field::device, appContext().deviceId);
    body.insert(api::field::channel, AppContext::channel);
    for (const auto &[key, value] : clipboardAttributionParams()) body.insert(key, value);
    if (options.isSigned) {
        // The caller's own "sign" would be signed over and then replaced.
        body.remove(api::key::sign);
        const QString sign = requestSign(body, options.signVersion);
        // Added after hashing, since the signature cannot cover itself; an unsigned body gets
        // neither this nor a timestamp.
        body.insert(api::key::sign, sign);
    }
    return body;
}

std::optional<QUrl> requestUrl(const QString &address)
{
    // Strict mode refuses malformed text instead of repairing it, so what was signed is not
    // silently altered. A bare path such as "/a" has no host and gives nothing.
    const QUrl url = QUrl::fromEncoded(address.toUtf8(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return std::nullopt;
    return url;
}

} // namespace zatra
