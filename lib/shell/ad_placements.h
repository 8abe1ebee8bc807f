#pragma once

#include "shell/ad_pick.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace zatra {

// An inline card of an "anchor" pick in a box of the full width and at most
// 15 % of the root context's height, never more than 90 px (90 without a
// root context), the card clipped to it. None for no pick or another behaviour.
AdView *anchoredAdBanner(const std::optional<AdPick> &pick, std::function<void()> onHidden = {});
int anchoredBannerMaxHeight();

// The overlay ad of a placement, above the current page and any dialog: none
// without a root context, while a card of the placement is on screen, or
// for an image ad whose image is still not cached after "ads_cache_attempts"
// lookups 1 s apart (time-scaled); then nothing is counted. Callers do not
// wait for it. The entry shows the card by its mode: fullscreen on black, a
// dialog over a 0x8A black backdrop that ignores taps, or the dialog alone.
QCoro::Task<> showPlacementAd(QString placement);

} // namespace zatra
