#pragma once

#include <QString>

#include <chrono>

namespace zatra::api {

// Failure codes of an answer map; each is also the translation key of its message.
namespace code {
inline const QString clientError = QStringLiteral("error_7400");
inline const QString clientTimeout = QStringLiteral("error_7408");
inline const QString requestTimeout = QStringLiteral("error_9408");
inline const QString other = QStringLiteral("error_9500");
inline const QString tls = QStringLiteral("error_9502");
} // namespace code

namespace translation {
inline const QString error503WithCode = QStringLiteral("error_503_with_code");
inline const QString error503 = QStringLiteral("error_503");
} // namespace translation

namespace event {
inline const QString invalidDomain = QStringLiteral("invalid_domain");
inline const QString errorAppApi = QStringLiteral("error_app_api");
} // namespace event

// Keys of answer maps, error maps and failure events.
namespace key {
inline const QString data = QStringLiteral("data");
inline const QString error = QStringLiteral("error");
inline const QString code = QStringLiteral("code");
inline const QString reason = QStringLiteral("reason");
inline const QString message = QStringLiteral("message");
inline const QString raw = QStringLiteral("raw");
inline const QString errorCode = QStringLiteral("error_code");
inline const QString lastModified = QStringLiteral("last_modified");
inline const QString config = QStringLiteral("config");
inline const QString url = QStringLiteral("url");
inline const QString host = QStringLiteral("host");
inline const QString type = QStringLiteral("type");
inline const QString text = QStringLiteral("text"); // of a "raw" failure object
inline const QString timestamp = QStringLiteral("timestamp");
inline const QString sign = QStringLiteral("sign");
inline const QString cmd = QStringLiteral("cmd");
inline const QString status = QStringLiteral("status");
} // namespace key

// The "status" of a dispatch answer the service granted.
inline const QString statusOk = QStringLiteral("ok");

// The "type" of a failure's "raw" object, by kind.
namespace failure {
inline const QString client = QStringLiteral("ClientException");
inline const QString timeout = QStringLiteral("TimeoutException");
inline const QString tls = QStringLiteral("TlsException");
inline const QString format = QStringLiteral("FormatException");
inline const QString plain = QStringLiteral("Exception");
inline const QString hostChanged = QStringLiteral("Host changed");
inline const QString redirectRefused = QStringLiteral("Redirect refused");
inline const QString answerTooLarge = QStringLiteral("Answer too large");
} // namespace failure

namespace field {
inline const QString app = QStringLiteral("app");
inline const QString version = QStringLiteral("version");
inline const QString lang = QStringLiteral("lang");
inline const QString platform = QStringLiteral("platform");
inline const QString device = QStringLiteral("device");
inline const QString channel = QStringLiteral("channel");
} // namespace field

inline const QString platformName = QStringLiteral("macos");
inline const QString heartbeatPath = QStringLiteral("/light/link");
inline const QString jsonContentType = QStringLiteral("application/json; charset=utf-8");
inline constexpr int channelOverrideLimit = 200;

// The remote configuration entry naming the attribution keys sent with every request.
inline const QString reqAppendClipboardData = QStringLiteral("req_append_clipboard_data");

// Installation settings.
namespace setting {
inline const QString signatureSubstitution = QStringLiteral("signatureSubstitution");
inline const QString extraCaCertificates = QStringLiteral("extraCaCertificates");
} // namespace setting
// The replacements for "&" and "0" to "9" when the settings hold none; the
// service holds the same table.
inline const QString defaultSignatureSubstitution = QStringLiteral("hQzRkVwTmBy");

// Sends in all for an answer of 503, and the first pause between them.
inline constexpr int maxSends = 4;
inline constexpr qint64 firstRetryPauseMs = 500;
inline constexpr double retryPauseGrowth = 1.5;
// Same-host redirects a GET follows before taking the redirect as its answer.
inline constexpr int maxRedirects = 5;
// The limit of a request whose options name none.
inline constexpr std::chrono::milliseconds defaultTimeout{30000};
// The largest answer body a request takes; a larger one closes the connection.
inline constexpr qint64 answerBodyLimit = 8 * 1024 * 1024;

} // namespace zatra::api
