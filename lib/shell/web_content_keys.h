#pragma once

#include <QString>

namespace zatra {

// The names the web-content feeds, the FAQ and the top sites share with the
// service: fetch keys, feed fields, remote keys, preferences' events and texts.
namespace web_content {
inline const QString proxyPath = QStringLiteral("/proxy/web-content");

namespace fetch {
inline const QString ads = QStringLiteral("ads");
inline const QString faq = QStringLiteral("faq");
inline const QString topSites = QStringLiteral("top_sites");
} // namespace fetch

namespace field {
inline const QString apps = QStringLiteral("field_apps");
inline const QString excludeChannels = QStringLiteral("field_exclude_channels");
inline const QString title = QStringLiteral("title");
inline const QString body = QStringLiteral("body");
inline const QString appContent = QStringLiteral("field_app_content");
inline const QString category = QStringLiteral("field_category");
inline const QString links = QStringLiteral("field_links");
inline const QString logo = QStringLiteral("field_logo");
inline const QString uri = QStringLiteral("uri");
// Set by the FAQ page on a held item.
inline const QString expanded = QStringLiteral("expanded");
} // namespace field

namespace remote {
inline const QString officialWebDomain = QStringLiteral("official_web_domain");
inline const QString faqLink = QStringLiteral("faq_link");
inline const QString topSites = QStringLiteral("top_sites");
inline const QString topSitesPrecache = QStringLiteral("top_sites_precache_images");
} // namespace remote

namespace event {
inline const QString faqMore = QStringLiteral("launch_url_faq_more");
inline const QString faqLink = QStringLiteral("launch_url_faq");
inline const QString topSite = QStringLiteral("launch_url_top_site");
inline const QString topSitesMore = QStringLiteral("launch_url_top_site_more");
inline const QString sitesStayOpen = QStringLiteral("sites_stay_open");
inline const QString showSitesOnConnect = QStringLiteral("show_sites_on_connect");
inline const QString value = QStringLiteral("value");
} // namespace event

namespace text {
inline const QString faqTitle = QStringLiteral("faq_title");
inline const QString faqMore = QStringLiteral("faq_more");
inline const QString topSites = QStringLiteral("top_sites");
inline const QString notShowAgainOnConnect = QStringLiteral("not_show_sites_again_on_connect");
inline const QString notShowAgain = QStringLiteral("not_show_sites_again");
inline const QString stayOpen = QStringLiteral("stay_open");
inline const QString secondsTillDismiss = QStringLiteral("seconds_till_dismiss");
inline const QString secondUnit = QStringLiteral("second_unit");
inline const QString topSitesMore = QStringLiteral("top_sites_more");
} // namespace text

// The ad region at the top of the top-sites page.
inline const QString topSitesHeaderRegion = QStringLiteral("top_sites_header");
} // namespace web_content

} // namespace zatra
