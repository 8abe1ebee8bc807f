/*
 * Gives the ad code one spelling for each string it reads from the feed or the remote
 * configuration, logs, or looks up as a text. adFromItem() reads the fields, the type, behaviour
 * and target words are matched against what it stored, and the card uses the event and text names.
 * The constants are inline, so all sources that include them share one object of each.
 */
#pragma once

#include <QString>

namespace zatra {

// The names the ads share with the service: feed fields, types, behaviours,
// regions, remote keys, events and texts.
namespace ads {

namespace field {
inline const QString title = QStringLiteral("title");
inline const QString body = QStringLiteral("body");
inline const QString type = QStringLiteral("field_type");
inline const QString remoteMedia = QStringLiteral("field_remote_media");
inline const QString link = QStringLiteral("field_link");
// Region, target and behaviour each hold a list in one text, its parts separated by "|".
inline const QString region = QStringLiteral("field_region");
inline const QString target = QStringLiteral("field_target");
inline const QString behavior = QStringLiteral("field_behavior");
inline const QString frequency = QStringLiteral("field_frequency");
inline const QString displayTime = QStringLiteral("field_display_time");
inline const QString autoDismissTime = QStringLiteral("field_auto_dismiss_time");
} // namespace field

namespace type {
// Both image types are handled alike by Ad::isImage(). An item whose type is none of these three
// is dropped on loading.
inline const QString image = QStringLiteral("image");
inline const QString imageMedia = QStringLiteral("image_media");
inline const QString text = QStringLiteral("text");
} // namespace type

namespace behavior {
inline const QString anchor = QStringLiteral("anchor");
inline const QString cover = QStringLiteral("cover");
// Takes precedence over the floating behaviour when an ad names both.
inline const QString fullscreen = QStringLiteral("dialog_fullscreen");
inline const QString floating = QStringLiteral("dialog_float");
} // namespace behavior

namespace target {
// The two admin words only narrow the audience; the ad must also name the user's type to match.
inline const QString admin = QStringLiteral("admin");
inline const QString adminExclude = QStringLiteral("admin_exclude");
inline const QString freeUser = QStringLiteral("free");
} // namespace target

namespace remote {
inline const QString bannerTimeMultiplier = QStringLiteral("ads_banner_time_multiplier");
inline const QString cacheAttempts = QStringLiteral("ads_cache_attempts");
} // namespace remote

namespace event {
inline const QString display = QStringLiteral("ad_display");
inline const QString launchUrl = QStringLiteral("launch_url_ad");
inline const QString click = QStringLiteral("ad_click_custom");
inline const QString dismiss = QStringLiteral("ad_dismiss");
// This and the two below are parameter keys of the events, not events.
inline const QString region = QStringLiteral("region");
inline const QString title = QStringLiteral("title");
inline const QString duration = QStringLiteral("duration");
} // namespace event

namespace text {
inline const QString displayTime = QStringLiteral("ads_display_time");
inline const QString dismissTime = QStringLiteral("ads_dismiss_time");
// The placeholder in both texts that receives the remaining count.
inline const QString time = QStringLiteral("time");
} // namespace text

} // namespace ads

} // namespace zatra
