/*
 * Holds the shared strings by which navigation and page builders refer to routes and pages. The
 * two sets are kept apart because one does not follow from the other: there is a LoadingScreen
 * page, for instance, but no route of that name. As inline variables the strings are one object
 * each across the whole program, however many sources include them.
 */
#pragma once

#include <QString>

namespace zatra {

// Route names of the route table; the feature folders and the app navigate by them.
namespace route_names {
// These are built during start-up, not at compile time. A constant defined in a source file after
// including this header may use them, since they are initialised before it.
inline const QString init = QStringLiteral("init");
inline const QString home = QStringLiteral("home");
inline const QString login = QStringLiteral("login");
inline const QString code = QStringLiteral("code");
// The variable can't share its text's name, because register is a reserved word in C++; code must
// use registration, while the route itself is still called "register".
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

// The pages the routes show; feature folders register their builders under these.
namespace page_names {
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
// AboutPage also takes this text as its Qt object name, so changing it affects lookups and style
// rules that go by object name.
inline const QString aboutPage = QStringLiteral("AboutPage");
inline const QString notFoundPage = QStringLiteral("NotFoundPage");
} // namespace page_names

// The extra key that lets a navigation past the start-up hold.
inline const QString initializedExtraKey = QStringLiteral("initialized");

} // namespace zatra
