/*
 * Names the entries of two separate stores: prefkey for the preferences file, securekey for secure
 * storage. The launch clean-up ties them together, moving a few old preferences across and
 * removing whatever keepList does not name, so a new preference must be added there to survive the
 * next launch. keepList copies the constants, so they have to be defined above it. Some names
 * exist in both namespaces and need their qualifier.
 */
#pragma once

#include <QString>
#include <QStringList>

namespace zatra::prefkey {

// The quoted text is what the file holds. Changing it orphans the stored value, which the clean-up
// then removes under its old name.
inline const QString version = QStringLiteral("version");
inline const QString privacyPolicyAgreed = QStringLiteral("privacyPolicyAgreed");
inline const QString appLaunchTime = QStringLiteral("appLaunchTime");
inline const QString nextConfig = QStringLiteral("nextConfig");
inline const QString storedNotifications = QStringLiteral("storedNotifications");
inline const QString langCode = QStringLiteral("langCode");
// Holds more than the bare code: "US" when picked, "US_auto" while detected.
inline const QString countryCode = QStringLiteral("countryCode");
inline const QString globalMode = QStringLiteral("globalMode");
inline const QString dnsMode = QStringLiteral("dnsMode");
inline const QString guest = QStringLiteral("guest");
inline const QString isNewUser = QStringLiteral("isNewUser");
inline const QString userNeverPurchased = QStringLiteral("userNeverPurchased");
inline const QString hideHomeNotice = QStringLiteral("hideHomeNotice");
inline const QString showSitesOnConnect = QStringLiteral("showSitesOnConnect");
inline const QString sitesStayOpen = QStringLiteral("sitesStayOpen");
inline const QString hideRouteModeTip = QStringLiteral("hideRouteModeTip");
inline const QString hideDNSModeTip = QStringLiteral("hideDNSModeTip");
inline const QString host = QStringLiteral("host");
inline const QString app = QStringLiteral("app");

// Keys of earlier versions that the launch clean-up moves into secure storage.
inline const QString hostList = QStringLiteral("hostList");
// Moved like hostList: the string list becomes compact JSON text such as ["a","b"] under the same
// key. A value that is not a list of texts is removed instead.
inline const QString needleList = QStringLiteral("needleList");
inline const QString username = QStringLiteral("username");
// Deciphered before the move and stored under a different name, securekey::password.
inline const QString passwordSecure = QStringLiteral("passwordSecure");

// The preference keys the launch clean-up keeps; every other key is removed.
inline const QStringList keepList{
    version,
    privacyPolicyAgreed,
    QStringLiteral("batteryOptimisationShown"),
    appLaunchTime,
    nextConfig,
    storedNotifications,
    QStringLiteral("foregroundLastRun"),
    QStringLiteral("backgroundLastRun"),
    QStringLiteral("fcmLastRun"),
    langCode,
    countryCode,
    globalMode,
    dnsMode,
    guest,
    isNewUser,
    userNeverPurchased,
    hideHomeNotice,
    showSitesOnConnect,
    sitesStayOpen,
    hideRouteModeTip,
    hideDNSModeTip,
    host,
    app,
};

} // namespace zatra::prefkey

namespace zatra::securekey {

// keepList has no say over the keys from here on; the clean-up removes entries from the
// preferences only.
inline const QString serverConfig = QStringLiteral("serverConfig");
inline const QString hostList = QStringLiteral("hostList");
inline const QString needleList = QStringLiteral("needleList");
// The stored text ends in a capital "ID", unlike the constant's name, and lookups are
// case-sensitive.
inline const QString deviceId = QStringLiteral("deviceID");
inline const QString user = QStringLiteral("user");
inline const QString username = QStringLiteral("username");
inline const QString password = QStringLiteral("password");
inline const QString lastOid = QStringLiteral("lastOid");
inline const QString node = QStringLiteral("node");
inline const QString nodes = QStringLiteral("nodes");
inline const QString remoteRegions = QStringLiteral("remoteRegions");
inline const QString regionData = QStringLiteral("regionData");
inline const QString homeNotice = QStringLiteral("homeNotice");

} // namespace zatra::securekey
