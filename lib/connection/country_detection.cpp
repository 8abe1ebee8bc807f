/*
 * Finds the country code behind the machine's public address and hands it to LocaleService.
 * detectCountry asks the JSON lookup first; when that cannot be read it sets primaryLookupFailed
 * on the locale service, and while the flag stands, further runs go straight to the two-step way:
 * have the address echoed, then ask for its country. A heartbeat reply can supply the code as
 * well, without a lookup. Both ways do nothing while the tunnel is up.
 */
#include "connection/country_detection.h"

#include "base/install_settings.h"
#include "connection/tunnel_service.h"
#include "core/api/api_client.h"
#include "core/app/service_locator.h"
#include "core/l10n/locale_service.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QPointer>
#include <QUrl>

#include <algorithm>

namespace zatra {
namespace {

const QString settingKey = QStringLiteral("countryLookup");
const QString jsonPath = QStringLiteral("/json");
const QString ipEchoPath = QStringLiteral("/");
const QString countryByIpPath = QStringLiteral("/v1/ip/country/");
const QString countryKey = QStringLiteral("country");
const QString heartbeatCountryKey = QStringLiteral("country_code");
const QString dataKey = QStringLiteral("data");
const QString errorKey = QStringLiteral("error");
// The API client's own limit; a lookup never holds the node list longer.
constexpr qint64 longestTimeLimitMs = 30000;

// An https address without path, query or fragment (a trailing "/" dropped); else the fallback.
QString baseAddress(const QJsonValue &value, const QString &fallback)
{
    // StrictMode makes a malformed address invalid instead of repairing it. A value that is absent
    // or not text reads as an empty string and ends in the fallback too.
    const QUrl url(value.toString(), QUrl::StrictMode);
    const bool usable = url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() && !url.hasQuery()
                        && !url.hasFragment() && (url.path().isEmpty() || url.path() == QLatin1String("/"));
    if (!usable) return fallback;
    QString text = url.toString(QUrl::FullyEncoded);
    if (text.endsWith(QLatin1Char('/'))) text.chop(1);
    return text;
}

// The address is taken by value, so the coroutine owns its text for as long as the request waits.
QCoro::Task<QJsonObject> lookUp(QString address, std::chrono::milliseconds timeLimit)
{
    GetOptions options;
    options.absolute = true;
    options.isSigned = false;
    options.commonFields = false;
    options.timeout = timeLimit;
    const auto client = locator().get<ApiClient>();
    const QJsonObject reply = co_await client->apiGet(address, options);
    co_return reply;
}

// The answer's "data" as trimmed text; empty for an error or anything else.
QString answerText(const QJsonObject &reply)
{
    if (reply.contains(errorKey)) return {};
    const QJsonValue data = reply.value(dataKey);
    return data.isString() ? data.toString().trimmed() : QString();
}

// The JSON lookup's "country"; none when the answer cannot be read whole.
QCoro::Task<std::optional<QString>> askJsonLookup(CountryLookupSettings settings)
{
    const QJsonObject reply = co_await lookUp(settings.json + jsonPath, settings.timeLimit);
    // For detectCountry, none and an empty text differ: none starts the two-step way, whereas
    // {"country": ""} is a complete answer that ends the lookup with nothing applied.
    if (reply.contains(errorKey)) co_return std::nullopt;
    const QJsonValue data = reply.value(dataKey);
    // A reply on several lines arrives as text, one on a single line already read.
    QJsonObject object = data.toObject();
    if (data.isString()) {
        const QJsonDocument document = QJsonDocument::fromJson(data.toString().toUtf8());
        if (!document.isObject()) co_return std::nullopt;
        object = document.object();
    } else if (!data.isObject()) {
        co_return std::nullopt;
    }
    const QJsonValue country = object.value(countryKey);
    if (!country.isString()) co_return std::nullopt;
    const std::optional<QString> result = country.toString();
    co_return result;
}

// The echoed address's country; empty unless the echo is an IP literal.
QCoro::Task<QString> askByAddress(CountryLookupSettings settings)
{
    const QJsonObject echo = co_await lookUp(settings.ipEcho + ipEchoPath, settings.timeLimit);
    QHostAddress address;
    // Text that is not an IP literal, such as an error page or an empty body, stops here without a
    // second request.
    if (!address.setAddress(answerText(echo))) co_return QString();
    // Only the parsed address goes into the path, never the echoed text.
    address.setScopeId(QString());
    // The time limit counts per request: at the default 5000 ms, a failed JSON lookup followed by
    // these two can take close to 15 seconds.
    const QJsonObject reply = co_await lookUp(settings.countryByIp + countryByIpPath + address.toString(), settings.timeLimit);
    co_return answerText(reply);
}

// A tunnel service that is not ready yet counts as down.
bool tunnelUp()
{
    const auto tunnel = locator().getIfReady<TunnelService>();
    return tunnel && tunnel->tunneled();
}

} // namespace

CountryLookupSettings CountryLookupSettings::fromInstallation()
{
    CountryLookupSettings settings;
    const QJsonObject value = platform::InstallSettings::instance().value(settingKey).toObject();
    settings.json = baseAddress(value.value(QStringLiteral("json")), QStringLiteral("https://ipinfo.io"));
    settings.ipEcho = baseAddress(value.value(QStringLiteral("ipEcho")), QStringLiteral("https://api.ipify.org"));
    settings.countryByIp = baseAddress(value.value(QStringLiteral("countryByIp")), QStringLiteral("https://get.geojs.io"));
    // A missing or non-integer limit reads as 0, and 0 or less keeps the default; 60000 is cut to
    // 30000.
    const qint64 limit = value.value(QStringLiteral("timeoutMs")).toInteger(0);
    if (limit > 0) settings.timeLimit = std::chrono::milliseconds(std::min(limit, longestTimeLimitMs));
    return settings;
}

QCoro::Task<> detectCountry()
{
    if (tunnelUp()) co_return;
    const CountryLookupSettings settings = CountryLookupSettings::fromInstallation();
    // The service may be gone by the time a reply arrives, so this pointer is tested again after
    // each wait before it is used.
    QPointer<LocaleService> locale(&localeServiceOf());
    QString result;
    if (!locale->primaryLookupFailed) {
        const std::optional<QString> country = co_await askJsonLookup(settings);
        if (country) {
            result = *country;
        } else {
            if (locale) locale->primaryLookupFailed = true;
            result = co_await askByAddress(settings);
        }
    } else {
        result = co_await askByAddress(settings);
    }
    if (locale && !result.isEmpty()) locale->setCountryCode(result);
}

void applyHeartbeatCountry(const QJsonObject &reply)
{
    const QString code = reply.value(heartbeatCountryKey).toString();
    if (code.isEmpty() || tunnelUp()) return;
    LocaleService &locale = localeServiceOf();
    // An unchanged code is skipped, so repeated heartbeats do not set the same country again.
    if (locale.autoCountry() && code != locale.currentCountryCode()) locale.setCountryCode(code);
}

} // namespace zatra
