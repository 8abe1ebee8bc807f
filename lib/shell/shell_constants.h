/*
 * Gathers the fixed texts and icon code points that the shell's code refers to by name instead of
 * repeating literals. Route names are what navigation is asked for, page names are the keys under
 * which page builders are registered, and the shell keys are looked up through translation rather
 * than shown as they stand. The asset templates hold slots that must be filled before they name a
 * file.
 */
#pragma once

#include <QString>

namespace zatra {

// Route names of the route table.
namespace route_names {
// The side menu passes these on as navigation targets and also stores them in a tile's "route"
// property. It navigates to "logout" too, which has no constant here.
inline const QString init = QStringLiteral("init");
inline const QString home = QStringLiteral("home");
inline const QString login = QStringLiteral("login");
inline const QString code = QStringLiteral("code");
// Named differently from its value because register is a reserved word in C++.
inline const QString registration = QStringLiteral("register");
inline const QString nodes = QStringLiteral("nodes");
inline const QString menu = QStringLiteral("menu");
inline const QString account = QStringLiteral("account");
inline const QString share = QStringLiteral("share");
inline const QString shareHistory = QStringLiteral("shareHistory");
inline const QString refer = QStringLiteral("refer");
inline const QString contact = QStringLiteral("contact");
inline const QString faq = QStringLiteral("faq");
inline const QString topSites = QStringLiteral("topSites");
inline const QString setting = QStringLiteral("setting");
inline const QString languages = QStringLiteral("languages");
inline const QString country = QStringLiteral("country");
inline const QString unbind = QStringLiteral("unbind");
inline const QString about = QStringLiteral("about");
} // namespace route_names

// The pages the routes show.
namespace page_names {
// Besides keying the registry, a page name can serve as the page widget's object name, as SideMenu
// and TopSitesPage do, so changing a value changes both.
inline const QString loadingScreen = QStringLiteral("LoadingScreen");
inline const QString homePage = QStringLiteral("HomePage");
inline const QString loginPage = QStringLiteral("LoginPage");
inline const QString accountEntryPage = QStringLiteral("AccountEntryPage");
inline const QString registerPage = QStringLiteral("RegisterPage");
inline const QString nodesPage = QStringLiteral("NodesPage");
inline const QString sideMenu = QStringLiteral("SideMenu");
inline const QString accountPage = QStringLiteral("AccountPage");
inline const QString referralPage = QStringLiteral("ReferralPage");
inline const QString pointsHistoryPage = QStringLiteral("PointsHistoryPage");
inline const QString mobileAppPage = QStringLiteral("MobileAppPage");
inline const QString contactPage = QStringLiteral("ContactPage");
inline const QString faqPage = QStringLiteral("FaqPage");
inline const QString topSitesPage = QStringLiteral("TopSitesPage");
inline const QString settingsPage = QStringLiteral("SettingsPage");
inline const QString languagesPage = QStringLiteral("LanguagesPage");
inline const QString countryPage = QStringLiteral("CountryPage");
inline const QString devicesPage = QStringLiteral("DevicesPage");
inline const QString aboutPage = QStringLiteral("AboutPage");
inline const QString notFoundPage = QStringLiteral("NotFoundPage");
} // namespace page_names

// Translation keys of the shell's own texts.
namespace shell_keys {
inline const QString error404 = QStringLiteral("error_404");
inline const QString error404Body = QStringLiteral("error_404_body");
inline const QString returnHome = QStringLiteral("return_home");
inline const QString popupDismiss = QStringLiteral("popup_dismiss");
inline const QString confirm = QStringLiteral("confirm");
inline const QString cancel = QStringLiteral("cancel");
} // namespace shell_keys

// Material Icons code points the shell draws.
namespace icon_codes {
// Held as uint because not each value fits one 16-bit QChar: moreAbove, 0xF0532, lies above 0xFFFF
// and takes the surrogate pair 0xDB81 0xDD32 in a QString.
inline constexpr uint back = 0xE092;
inline constexpr uint close = 0xE139;
inline constexpr uint hostRetry = 0xE5B5;
inline constexpr uint hostReset = 0xE51B;
inline constexpr uint moreAbove = 0xF0532;
inline constexpr uint moreBelow = 0xF052F;
} // namespace icon_codes

// The extra key that lets a navigation past the start-up hold.
inline const QString initializedExtraKey = QStringLiteral("initialized");
// No separator stands before {{lang}}, so the filled-in value has to bring its own; an empty one
// would give "logo.png".
inline const QString aboutLogoTemplate = QStringLiteral("assets/images/alias/{{source}}/logo{{lang}}.png");
// Has no slots, so it can be used without resolving anything.
inline const QString fallbackAssetPath = QStringLiteral("assets/images/icon.png");

} // namespace zatra
