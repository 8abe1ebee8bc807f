/*
 * Loads the ads feed per language and chooses which ad a region shows next. loadAds() fetches a
 * stale feed, storeAds() files each ad under its regions, and pickAd() chooses among those that
 * match the current viewer. The state is shared through AdService: the ads by language, the number
 * of cards now showing per region, and a rotation count. Only noteAdShown() moves the rotation on,
 * so a pick that is never shown does not use up a turn.
 */
#include "shell/ad_service.h"

#include "account/account_service.h"
#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/app/root_context.h"
#include "core/app/service_locator.h"
#include "shell/ad_keys.h"
#include "shell/web_content.h"
#include "shell/web_content_keys.h"
#include "ui/image_loader.h"
#include "ui/view_services.h"

#include <QJsonArray>
#include <QUrl>

namespace zatra {
namespace {

namespace field = ads::field;

QString textOf(const QJsonValue &value) { return feedText(value).value_or(QString()); }

// A whole number of the value's text, held to at least floor; fallback when it is none.
int countOf(const QJsonValue &value, int floor, int fallback)
{
    // With floor 0, "-3" gives 0 and "7" gives 7, while "abc" gives the fallback.
    bool ok = false;
    const int number = textOf(value).toInt(&ok);
    return ok ? std::max(number, floor) : fallback;
}

QSet<QString> setOf(const QJsonValue &value)
{
    // Parts are taken as they stand, without trimming; duplicates fall together, so
    // "admin|free|free" gives two entries.
    const QStringList parts = textOf(value).split(QLatin1Char('|'));
    return QSet<QString>(parts.begin(), parts.end());
}

// When the rewrite yields nothing, the plain text of the value is used.
QString rewritten(const QJsonValue &value, RewriteOptions options) { return rewriteWebContent(value, options).value_or(textOf(value)); }

bool visibleHere(const QJsonObject &item)
{
    QJsonObject sets;
    sets.insert(web_content::field::apps, appSetOf(item.value(web_content::field::apps)));
    sets.insert(web_content::field::excludeChannels, channelSetOf(item.value(web_content::field::excludeChannels)));
    return contentItemVisible(sets);
}

// Replaces the language's ads with the feed's; false at an element that is no
// object, keeping the ads before it.
bool storeAds(const QString &language, const QJsonArray &feed)
{
    QHash<QString, QList<AdPtr>> &regions = AdService::adsByLanguage[language];
    // Cards on screen keep their ad through the shared pointer in their pick, so clearing the
    // lists does not take it from them.
    regions.clear();
    for (const QJsonValue &element : feed) {
        if (!element.isObject()) return false;
        // Items of another type or not visible here are skipped, and the rest of the feed is still
        // read.
        const std::optional<Ad> ad = adFromItem(element.toObject());
        if (!ad) continue;
        // One object is shared by all the ad's regions, so a change a card makes to it shows in
        // each of them.
        const auto held = std::make_shared<Ad>(*ad);
        for (const QString &region : held->regions) regions[region].append(held);
    }
    return true;
}

// The fetch and the store; false for a feed error or a broken element.
QCoro::Task<bool> fetchAndStore(std::shared_ptr<ApiClient> client, QString language)
{
    try {
        const QJsonArray feed = co_await fetchAdsFeed(client.get(), language);
        MarkOptions mark;
        mark.language = language;
        // Reached only when the feed has arrived, so a failed request is not marked as fetched.
        client->markFetched(web_content::fetch::ads, mark);
        co_return storeAds(language, feed);
    } catch (...) {
        // A failed load keeps the ads held and shows nothing; the next applied configuration tries again.
        co_return false;
    }
}

struct Viewer {
    bool admin = false;
    QString userType = ads::target::freeUser;
};

Viewer rootViewer()
{
    QWidget *context = rootContext();
    const auto *account = context ? viewService<AccountService>(context) : nullptr;
    // Without a root context or an account service the viewer counts as a free user who is no
    // admin.
    if (!account) return {};
    return {isAdmin(*account), userTypeName(*account)};
}

} // namespace

std::optional<Ad> adFromItem(const QJsonObject &item)
{
    Ad ad;
    ad.type = textOf(item.value(field::type));
    if (ad.type != ads::type::image && ad.type != ads::type::imageMedia && ad.type != ads::type::text) return std::nullopt;
    if (!visibleHere(item)) return std::nullopt;
    RewriteOptions html;
    html.html = true;
    RewriteOptions media;
    media.useOfficialWeb = false;
    ad.title = textOf(item.value(field::title));
    ad.body = rewritten(item.value(field::body), html);
    ad.remoteMedia = rewritten(item.value(field::remoteMedia), media);
    ad.link = rewritten(item.value(field::link), {});
    ad.regions = setOf(item.value(field::region));
    ad.targets = setOf(item.value(field::target));
    ad.behaviors = setOf(item.value(field::behavior));
    // At least 1, which pickAd() relies on: the total is then never zero and every ad has a turn.
    ad.frequency = countOf(item.value(field::frequency), 1, 1);
    ad.displayTime = countOf(item.value(field::displayTime), 0, 0);
    ad.autoDismissTime = countOf(item.value(field::autoDismissTime), 0, 0);
    return ad;
}

QCoro::Task<bool> loadAds(std::optional<QString> language)
{
    const QString lang = language.value_or(appConfig().languageCode);
    if (!locator().isReadyNow<ApiClient>()) co_return false;
    const std::shared_ptr<ApiClient> client = locator().get<ApiClient>();
    StaleOptions stale;
    stale.language = lang;
    stale.freshWithoutServerTime = false;
    stale.maxAge = AdService::maxAge;
    if (!client->isStale(web_content::fetch::ads, stale)) co_return false;

    // fetchAndStore() turns any exception into false, so the flag is cleared below however the
    // load ends.
    client->setInFlight(web_content::fetch::ads, true);
    const bool stored = co_await fetchAndStore(client, lang);
    client->setInFlight(web_content::fetch::ads, false);
    if (!stored) co_return false;
    // The language is read again, because it may have changed while the load was awaited.
    if (lang == appConfig().languageCode) {
        preloadAds();
        co_return true;
    }
    // The language changed during the load: the current one is what pages draw.
    const bool current = co_await loadAds();
    co_return current;
}

bool adTargetMatches(const Ad &ad, bool admin, const QString &userType)
{
    // An ad with targets "admin" and "free" reaches only admins whose user type is "free".
    if (ad.targets.contains(ads::target::admin) && !admin) return false;
    if (ad.targets.contains(ads::target::adminExclude) && admin) return false;
    return ad.targets.contains(userType);
}

QList<AdPtr> adsForRegion(const QString &region)
{
    const Viewer viewer = rootViewer();
    QList<AdPtr> matching;
    for (const AdPtr &ad : AdService::adsByLanguage.value(appConfig().languageCode).value(region))
        if (adTargetMatches(*ad, viewer.admin, viewer.userType)) matching.append(ad);
    return matching;
}

bool isAdRegionActive(const QString &region) { return AdService::adShowCount.value(region) > 0; }

std::optional<AdPick> pickAd(const QString &region, bool force)
{
    if (isAdRegionActive(region) && !force) return std::nullopt;
    const QList<AdPtr> ads = adsForRegion(region);
    if (ads.isEmpty()) return std::nullopt;
    QList<qint64> runEnds;
    qint64 total = 0;
    // Each entry is the position just after that ad's turns: frequencies 2 and 1 give run ends 2
    // and 3, and a total of 3.
    for (const AdPtr &ad : ads) runEnds.append(total += ad->frequency);
    const qint64 count = AdService::adRotationCount.value(region);
    // With run ends 2 and 3, counts 0 and 1 choose the first ad, 2 the second, and 3 wraps to
    // position 0 and the first again. The position stays below the total, so the search always
    // stops inside the list.
    const qint64 position = count < total ? count : count % total;
    qsizetype chosen = 0;
    while (position >= runEnds.at(chosen)) ++chosen;
    // On the last turn of an ad the following one is fetched ahead as well, wrapping to the first
    // after the last.
    const qsizetype next = position + 1 == runEnds.at(chosen) ? (chosen + 1) % ads.size() : chosen;
    precacheAdImage(*ads.at(chosen));
    if (next != chosen) precacheAdImage(*ads.at(next));
    return AdPick{region, ads.at(chosen)};
}

void noteAdShown(const QString &region)
{
    ++AdService::adShowCount[region];
    ++AdService::adRotationCount[region];
}

void noteAdClosed(const QString &region)
{
    const auto count = AdService::adShowCount.find(region);
    // Looked up with find(), so closing an unknown region adds no entry, and the count never drops
    // below zero.
    if (count != AdService::adShowCount.end() && *count > 0) --*count;
}

void preloadAds()
{
    const QStringList regions = AdService::adsByLanguage.value(appConfig().languageCode).keys();
    // Called for the image requests alone: the result is dropped, and force includes regions whose
    // ad is on screen.
    for (const QString &region : regions) pickAd(region, true);
}

void precacheAdImage(const Ad &ad)
{
    if (!ad.isImage() || ad.remoteMedia.isEmpty() || !rootContext()) return;
    ImageLoader::instance().request(QUrl(ad.remoteMedia));
}

} // namespace zatra
