#pragma once

#include "shell/ad_pick.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace zatra {

using AdPtr = std::shared_ptr<Ad>;

// The loaded ads and the per-region counters: process-wide values in
// memory, empty at launch. UI thread only.
struct AdService {
    // language -> region -> ads in feed order.
    static inline QHash<QString, QHash<QString, QList<AdPtr>>> adsByLanguage;
    // Cards of the region on screen now.
    static inline QHash<QString, int> adShowCount;
    // Ads of the region shown since launch; drives the rotation.
    static inline QHash<QString, int> adRotationCount;

    static constexpr std::chrono::hours maxAge{6};
};

// A feed item as an ad: "body", "field_remote_media" and "field_link"
// rewritten; the lists split at "|"; the weight at least 1 and both times at
// least 0 (1 and 0 when not whole numbers). None for a type other than
// "image", "image_media" and "text", and for an item the app or channel rule hides.
std::optional<Ad> adFromItem(const QJsonObject &item);

// Fetches the ads of the language (the current one when none is given) when
// stale by the server's time or older than 6 hours, and replaces that
// language's ads. True when it loaded the ads of the current language; false
// when nothing was fetched, the feed failed (the ads held stay) or an element
// was no object (the ads before it stay). A language changed meanwhile is
// loaded again, and its result is the answer. The "ads" in-flight mark is
// clear again on every way out. Never raises.
QCoro::Task<bool> loadAds(std::optional<QString> language = std::nullopt);

// Whether the ad targets that user: "admin" only admins, "admin_exclude" only
// others, and the user type must be named.
bool adTargetMatches(const Ad &ad, bool admin, const QString &userType);
// The region's ads of the current language that target the root context's
// user (without one: a non-admin "free" user), in feed order.
QList<AdPtr> adsForRegion(const QString &region);
bool isAdRegionActive(const QString &region);
// The region's ad at its rotation count, weights taken as runs in feed order;
// precaches its image and the next one's. None while the region is active
// (unless forced) and when it has no ads. Changes no counter.
std::optional<AdPick> pickAd(const QString &region, bool force = false);
// A card started showing an ad of the region.
void noteAdShown(const QString &region);
// That card's ad closed; a count never goes below zero.
void noteAdClosed(const QString &region);
// Precaches what each region of the current language shows next.
void preloadAds();
// Loads an image ad's image into the image loader's cache, with a root context only.
void precacheAdImage(const Ad &ad);

} // namespace zatra
