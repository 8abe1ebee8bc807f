/*
 * Loads the top-sites feed and prepares it for display. The shared feed loader decides on fetching
 * and hands the feed to storeTopSites, which normalizes each item, drops those not visible, and
 * replaces the language's list. Only when a list was stored in this run are the first logos
 * requested ahead of the page needing them.
 */
#include "shell/top_sites.h"

#include "core/app/app_context.h"
#include "core/app/root_context.h"
#include "core/l10n/locale_service.h"
#include "shell/web_content.h"
#include "shell/web_content_keys.h"
#include "ui/image_loader.h"

#include <QRegularExpression>

#include <algorithm>

namespace zatra {
namespace {

namespace field = web_content::field;

// Does nothing without a root context. An item without a logo still uses up a place: with a count
// of 3 and the second logo empty, two are requested.
void preloadLogos(const QJsonArray &sites)
{
    const int count = precacheCount(appConfig().remoteConfig.value(web_content::remote::topSitesPrecache, std::nullopt));
    if (count <= 0 || !rootContext()) return;
    for (qsizetype i = 0; i < std::min<qsizetype>(count, sites.size()); ++i) {
        const QString logo = sites.at(i).toObject().value(field::logo).toString();
        if (!logo.isEmpty()) ImageLoader::instance().request(QUrl(logo));
    }
}

void storeTopSites(LocaleService &locale, const QString &language, const QJsonArray &feed)
{
    QJsonArray sites;
    for (const QJsonValue &element : feed) {
        QJsonObject item = element.toObject();
        // Normalizing comes first and changes item itself, so the visibility check sees the
        // prepared sets and the stored item is the rewritten one.
        if (contentItemVisible(normalizeTopSite(item))) sites.append(item);
    }
    locale.topSitesContent.insert(language, sites);
}

QCoro::Task<LoadOutcome> loadThenPreload(QPointer<LocaleService> locale, ContentLoad mode)
{
    FeedLoad load;
    load.fetchKey = web_content::fetch::topSites;
    load.fetch = [](ApiClient *client, QString language) { return fetchTopSitesFeed(client, language); };
    // Read before the wait, so a language switch during the load does not change which list is
    // preloaded.
    const QString language = locale ? locale->currentLanguage() : QString();
    bool stored = false;
    // Capturing stored by reference works because it lives in this coroutine, which stays
    // suspended until loadFeed is done.
    load.store = [&stored](LocaleService &service, const QString &lang, const QJsonArray &feed) {
        storeTopSites(service, lang, feed);
        stored = true;
    };
    const LoadOutcome outcome = co_await loadFeed(locale, std::move(load), mode);
    // The locale service may have been destroyed during the wait, so the guarded pointer is
    // checked again.
    if (stored && locale) preloadLogos(locale->topSitesContent.value(language));
    co_return outcome;
}

} // namespace

// Wraps the reference at once, so that the waiting coroutine holds a guarded pointer instead.
QCoro::Task<LoadOutcome> loadTopSites(LocaleService &locale, ContentLoad mode)
{
    return loadThenPreload(QPointer<LocaleService>(&locale), mode);
}

QJsonObject &normalizeTopSite(QJsonObject &item)
{
    RewriteOptions logo;
    logo.useOfficialWeb = false;
    // A missing logo stays missing. One that cannot be rewritten becomes null, which a tile reads
    // as no logo.
    if (item.contains(field::logo)) {
        const std::optional<QString> rewritten = rewriteWebContent(item.value(field::logo), logo);
        item.insert(field::logo, rewritten ? QJsonValue(*rewritten) : QJsonValue());
    }
    // From "a|b" only "a" is kept. If it cannot be rewritten the link becomes empty, and the tile
    // ignores clicks.
    if (item.value(field::links).isString()) {
        const QString first = item.value(field::links).toString().section(QLatin1Char('|'), 0, 0);
        item.insert(field::links, rewriteWebContent(first).value_or(QString()));
    }
    item.insert(field::excludeChannels, channelSetOf(item.value(field::excludeChannels)));
    item.insert(field::apps, appSetOf(item.value(field::apps)));
    return item;
}

int precacheCount(const std::optional<QString> &remoteValue)
{
    // Nine digits at most always fit an int, so toInt cannot overflow; "1234567890" and "3.5" give
    // 0. A negative number passes, and preloadLogos treats it as none.
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]{1,9}$"));
    const QString text = remoteValue.value_or(QStringLiteral("0"));
    return whole.match(text).hasMatch() ? text.toInt() : 0;
}

} // namespace zatra
