#pragma once

#include "core/api/ordered_json.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>
#include <utility>

namespace zatra {

// Query fields in their order; each key and value is percent-encoded on its
// own when the address is built, so typed text cannot add fields.
using QueryFields = QList<std::pair<QString, QString>>;

struct GetOptions {
    bool absolute = false; // path is a whole address: no host in front, no host check
    QString hostPrefix;    // the address begins with this host; kept out of encoding and signing
    bool raw = false;      // the server's decoded object whatever the status
    // With raw: only a 2xx answer of one JSON object is handed back as it is;
    // any other status or body is the HTTP error map, as without raw.
    bool rawOnSuccess = false;
    bool isSigned = true;
    bool commonFields = true;
    std::optional<QString> channelOverride; // cut to 200 UTF-16 units
    std::optional<QString> languageOverride;
    std::optional<std::chrono::milliseconds> timeout; // the whole request, retries included; none: the default limit
    QueryFields query;                                // fields of the caller that carry outside text
    std::optional<qint64> bodyLimit;                  // bytes of the answer's body; none: api::answerBodyLimit
};

struct PostOptions {
    bool raw = false;
    bool isSigned = true;
    int signVersion = 2;
    std::optional<std::chrono::milliseconds> timeout; // none: the default limit
};

// Where a request goes: base followed by target, the encoded (and signed)
// text that is sent as it is.
struct RequestAddress {
    QString base;
    QString target;
    QString address() const { return base + target; }
};

// "?" when the address holds none, else "&".
QString querySeparator(const QString &address);
// Empty for the ports 443, 80 and 0 (the scheme's default counts), else ":" and the port.
QString portSuffix(const QUrl &address);
// The attribution entries named by the remote "req_append_clipboard_data", in its order.
QueryFields clipboardAttributionParams();

// Percent-encodes every character but the ASCII letters and digits and
// @!#$&'()*+,-./:;=?_~, by its UTF-8 bytes; "%" itself too.
QString encodeUri(const QString &text);
// Percent-encodes every character but the ASCII letters and digits and -._~.
QString encodeQueryComponent(const QString &text);
// The address followed by its separator and the encoded pairs; unchanged for none.
QString appendQueryFields(const QString &address, const QueryFields &fields);

// The installation's eleven replacements, for "&" then "0" to "9".
QList<QString> signatureSubstitutionTable();
QString substitute(const QString &text);

// A text subject (path and query) comes back with "timestamp" and "sign"
// appended; a map subject gains "timestamp" and the signature is returned.
QString requestSign(const QString &subject, int version = 2);
QString requestSign(OrderedJsonObject &subject, int version = 2);

// The address of apiGet.
RequestAddress buildGetAddress(QString path, const GetOptions &options);
// The address and JSON body of apiPost; params are copied.
RequestAddress buildPostAddress(const QString &path);
OrderedJsonObject buildPostBody(const OrderedJsonObject &params, const PostOptions &options);

// A strict reading of the address that Qt sends without re-encoding; none
// when it is not an absolute http or https address.
std::optional<QUrl> requestUrl(const QString &address);

} // namespace zatra
