/*
 * Reads candidate hosts, backup pages and marker words from the installation settings, with
 * built-in values to fall back on, and judges single addresses. Lists keep their order but lose
 * repeats and entries that are not text. They are handed out as written: isAcceptableHost and
 * isAcceptablePage are not applied to them here.
 */
#include "core/hosts/host_settings.h"

#include "base/install_settings.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>

namespace zatra::hosts {
namespace {

const QStringList &demoHubs()
{
    static const QStringList hubs{
        QStringLiteral("https://api1.zatra.example"), QStringLiteral("https://api2.zatra.example"),
        QStringLiteral("https://api3.zatra.example"), QStringLiteral("https://api4.zatra.example"),
        QStringLiteral("https://api5.zatra.example"), QStringLiteral("https://api6.zatra.example"),
        QStringLiteral("https://api7.zatra.example"), QStringLiteral("https://api8.zatra.example"),
        QStringLiteral("https://api9.zatra.example"),
    };
    return hubs;
}

const QStringList &demoPages()
{
    static const QStringList pages{
        QStringLiteral("https://code.example.com/zatra/hosts"), QStringLiteral("https://articles.example.net/zatra-hosts"),
        QStringLiteral("https://notes.example.org/zatra"),      QStringLiteral("https://blog.example.com/zatra"),
        QStringLiteral("https://blog.example.org/zatra-hosts"),
    };
    return pages;
}

QStringList textList(const QString &key, const QStringList &fallback)
{
    const QJsonValue value = platform::InstallSettings::instance().value(key);
    // Only a value that is not an array brings the fallback; an empty array is a valid setting and
    // gives an empty list.
    if (!value.isArray()) return fallback;
    QStringList out;
    for (const QJsonValue &item : value.toArray())
        if (item.isString() && !out.contains(item.toString())) out.append(item.toString());
    return out;
}

std::optional<QUrl> strictUrl(const QString &text)
{
    // Strict mode refuses malformed text, where the default mode would try to repair it.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() || !url.userInfo().isEmpty()) return std::nullopt;
    return url;
}

} // namespace

QStringList builtInHubList() { return textList(QStringLiteral("apiHosts"), demoHubs()); }

QStringList builtInBackupPages() { return textList(QStringLiteral("backupPages"), demoPages()); }

QStringList channelHosts(const QString &channel)
{
    QJsonValue table = platform::InstallSettings::instance().value(QStringLiteral("channelHosts"));
    // Our one entry is for another channel, so this build's source is empty.
    if (!table.isObject()) table = QJsonObject{{QStringLiteral("zatra_502"), QJsonArray{QStringLiteral("https://ch1.zatra.example")}}};
    QStringList out;
    // A channel without an entry, or whose entry is not an array, gives an empty list, because
    // toArray then returns an empty array.
    for (const QJsonValue &item : table.toObject().value(channel).toArray())
        if (item.isString() && !out.contains(item.toString())) out.append(item.toString());
    return out;
}

QString backupOpeningWord()
{
    const QJsonValue word = platform::InstallSettings::instance().value(QStringLiteral("backupMarkerWord"));
    // An empty text falls back just as a missing value does.
    return word.isString() && !word.toString().isEmpty() ? word.toString() : QStringLiteral("zatrahubs");
}

// Derived from the opening word, so the pair cannot drift apart: "zatrahubs" gives "/zatrahubs".
QString backupClosingWord() { return QLatin1Char('/') + backupOpeningWord(); }

bool isAcceptableHost(const QString &host)
{
    const auto url = strictUrl(host);
    return url && url->path().isEmpty() && !url->hasQuery() && !url->hasFragment()
           && url->toString(QUrl::FullyEncoded).compare(host, Qt::CaseInsensitive) == 0;
}

QString withoutTrailingSlash(const QString &host) { return host.endsWith(QLatin1Char('/')) ? host.chopped(1) : host; }

bool isAcceptablePage(const QString &address) { return strictUrl(address).has_value(); }

} // namespace zatra::hosts
