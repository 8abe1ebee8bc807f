#pragma once

#include "shell/feed_load.h"

#include <QJsonObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace zatra {

class LocaleService;

// Fetches the top sites of the current language when stale, keeps the visible
// ones in the locale service's topSitesContent in feed order, then loads the
// first "top_sites_precache_images" logos ahead. Never raises.
QCoro::Task<LoadOutcome> loadTopSites(LocaleService &locale, ContentLoad mode = ContentLoad::ifStale);

// One feed item prepared in place: the logo through the proxy, only the first
// of the "|"-separated links, both rewritten; the app and channel sets.
QJsonObject &normalizeTopSite(QJsonObject &item);

// The remote number of logos to load ahead: a whole number in text, else 0.
int precacheCount(const std::optional<QString> &remoteValue);

} // namespace zatra
