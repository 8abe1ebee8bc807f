#pragma once

#include <QString>

namespace zatra {

// Translation keys of the kit's own texts.
namespace ui_keys {
inline const QString popupDismiss = QStringLiteral("popup_dismiss");
inline const QString confirm = QStringLiteral("confirm");
inline const QString cancel = QStringLiteral("cancel");
inline const QString hostRetry = QStringLiteral("host_retry");
inline const QString hostReset = QStringLiteral("host_reset");
inline const QString imageNotSaved = QStringLiteral("qr_code_save_failed");
} // namespace ui_keys

// Material Icons code points the kit draws.
namespace icon_codes {
inline constexpr uint back = 0xE092;
inline constexpr uint close = 0xE139;
inline constexpr uint checkCircle = 0xE159;
inline constexpr uint chevronRight = 0xE15F;
// The icon of the "nodes" and "country" routes.
inline constexpr uint location = 0xE3AC;
inline constexpr uint hostRetry = 0xE5B5;
inline constexpr uint hostReset = 0xE51B;
inline constexpr uint locationLocked = 0xE897;
inline constexpr uint moreAbove = 0xF0532;
inline constexpr uint moreBelow = 0xF052F;
// The diagnostics panel's host rows and test results.
inline constexpr uint check = 0xE156;
inline constexpr uint cross = 0xE16A;
inline constexpr uint copy = 0xE190;
inline constexpr uint hostTest = 0xF05BD;
// Plan status tiles and notices.
inline constexpr uint timer = 0xE662;
inline constexpr uint dataUsage = 0xF691;
inline constexpr uint localActivity = 0xE389;
inline constexpr uint infoOutline = 0xE33D;
// The password fields' show and hide toggle.
inline constexpr uint visibility = 0xE6BD;
inline constexpr uint visibilityOff = 0xE6BE;
// A warning that something could not be done now.
inline constexpr uint warning = 0xE6CB;
// The home page's bar and row: the icons of the routes "menu", "share" and
// "login", and the sign-in of a visitor without a user.
inline constexpr uint routeMenu = 0xE669;
inline constexpr uint routeShare = 0xE45C;
inline constexpr uint routeLogin = 0xF88A;
inline constexpr uint personAdd = 0xE7FE;
// The check-in button: open, and used for the day.
inline constexpr uint checkBox = 0xE834;
inline constexpr uint checkBoxBlank = 0xE835;
// The search field of a country picker.
inline constexpr uint search = 0xE567;
// The referral share sheet's options.
inline constexpr uint shareImage = 0xF00CB;
inline constexpr uint saveImage = 0xF8E4;
inline constexpr uint shareLink = 0xF0136;
inline constexpr uint copyLink = 0xF016A;
inline constexpr uint copyCode = 0xF673;
// The update offer's header.
inline constexpr uint systemUpdate = 0xF020B;
// The account page's badge of a user type without an image of its own.
inline constexpr uint userBadge = 0xF0063;
// The menus' entries, by glyph.
inline constexpr uint accountCircle = 0xE042;
inline constexpr uint apps = 0xE08F;
inline constexpr uint bugReport = 0xE115;
inline constexpr uint build = 0xE2F2;
inline constexpr uint translate = 0xE366;
inline constexpr uint lightbulb = 0xE37B;
inline constexpr uint campaign = 0xE450;
inline constexpr uint supportAgent = 0xE4A9;
inline constexpr uint settings = 0xE581;
inline constexpr uint smartphone = 0xE5C6;
inline constexpr uint language = 0xE6DD;
inline constexpr uint history = 0xEF7A;
inline constexpr uint helpOutline = 0xF0B0;
inline constexpr uint phonelinkErase = 0xF6A8;
inline constexpr uint dns = 0xF6DF;
// What a menu entry that opens a link outside the app shows.
inline constexpr uint openInNew = 0xF85A;
inline constexpr uint logout = 0xF88B;
inline constexpr uint send = 0xF0586;
} // namespace icon_codes

} // namespace zatra
