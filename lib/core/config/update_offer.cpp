/*
 * Decides whether the server's update entry is worth offering to this app and builds the address
 * to open. A mode from updateMode goes into updateOffer, which compares versions and has
 * updateAddress fill in the language and version. The address is built without being judged;
 * updateAddressOpens is the separate check for that.
 */
#include "core/config/update_offer.h"

#include "core/app/app_context.h"
#include "core/config/remote_config.h"

#include <QJsonValue>
#include <QUrl>

namespace zatra {
namespace {

const QString manifestWord = QStringLiteral("manifest");

// Read as text: a number the server sends counts by its digits.
QString textOf(const QJsonObject &update, const QString &key, const QString &fallback)
{
    const QJsonValue value = update.value(key);
    if (value.isUndefined() || value.isNull()) return fallback;
    return value.isString() ? value.toString() : value.toVariant().toString();
}

// Where the scheme and host end; the rest may be rewritten. No "://": nothing to keep.
qsizetype authorityEnd(const QString &url)
{
    const qsizetype scheme = url.indexOf(QStringLiteral("://"));
    if (scheme < 0) return 0;
    const qsizetype start = scheme + 3;
    for (qsizetype i = start; i < url.size(); ++i)
        if (url.at(i) == QLatin1Char('/') || url.at(i) == QLatin1Char('?') || url.at(i) == QLatin1Char('#')) return i;
    return url.size();
}

} // namespace

// A missing setting gives an empty mode, for which updateOffer makes no offer.
QString updateMode(UpdateModeFrom from)
{
    if (from == UpdateModeFrom::forced) return update_keys::forceMode;
    return appConfig().remoteConfig.value(update_keys::allChannelMode).value_or(QString());
}

std::optional<UpdateOffer> updateOffer(const QJsonObject &update, const QString &appVersion, const QString &mode, const QString &language)
{
    // A missing version reads as "0", which is not newer than an app at 2.0.0, so an empty update
    // entry offers nothing.
    const QString version = textOf(update, update_keys::version, QStringLiteral("0"));
    const bool offers = mode == update_keys::checkMode || mode == update_keys::forceMode;
    if (!offers || !compareVersions(version, appVersion)) return std::nullopt;
    UpdateOffer offer;
    offer.version = version;
    offer.message = textOf(update, update_keys::message, QString());
    // For an app at 2.0.0 in force mode, a force_version of 2.0.1 forces the update, while 2.0.0
    // leaves it optional because the comparison is strict.
    offer.forced =
        mode == update_keys::forceMode && compareVersions(textOf(update, update_keys::forceVersion, QStringLiteral("0")), appVersion);
    offer.address = updateAddress(textOf(update, update_keys::url, QString()), language, version);
    return offer;
}

// With language "de" and version "2.1.0+7", the part after the host goes from "/manifest?x=1#top"
// to "/manifest_de?x=1&v=2.1.0%2B7#top". An empty address becomes just the query, which
// updateAddressOpens refuses.
QString updateAddress(const QString &url, const QString &language, const QString &version)
{
    const qsizetype kept = authorityEnd(url);
    QString rest = url.mid(kept);
    // An underscore is no host character, so the host is left as it is.
    if (language != QLatin1String("en")) rest.replace(manifestWord, manifestWord + QLatin1Char('_') + language);
    // The fragment is set aside first, because a query added behind the "#" would belong to the
    // fragment and not reach the server.
    const qsizetype hash = rest.indexOf(QLatin1Char('#'));
    QString head = hash < 0 ? rest : rest.left(hash);
    const QString fragment = hash < 0 ? QString() : rest.mid(hash);
    head += head.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
    head += QStringLiteral("v=") + QString::fromLatin1(QUrl::toPercentEncoding(version));
    return url.left(kept) + head + fragment;
}

bool updateAddressOpens(const QString &address)
{
    // Strict parsing rejects malformed text instead of repairing it, so a sloppy address counts as
    // one that does not open.
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

} // namespace zatra
