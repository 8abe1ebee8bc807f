/*
 * Holds the translation keys and the logo path template the app uses for its own texts, as inline
 * constants that files including it share.
 */
#pragma once

#include <QString>

namespace zatra {

// Translation keys of the composition's own texts.
namespace app_keys {
inline const QString error404 = QStringLiteral("error_404");
inline const QString error404Body = QStringLiteral("error_404_body");
inline const QString returnHome = QStringLiteral("return_home");
inline const QString trayStatusConnected = QStringLiteral("tray_status_connected");
inline const QString trayStatusDisconnected = QStringLiteral("tray_status_disconnected");
inline const QString trayShow = QStringLiteral("tray_show");
inline const QString trayHide = QStringLiteral("tray_hide");
inline const QString trayQuit = QStringLiteral("tray_quit");
} // namespace app_keys

// The language placeholder follows "logo" directly, so a separator, where one is wanted, has to
// come with its replacement.
inline const QString aboutLogoTemplate = QStringLiteral("assets/images/alias/{{source}}/logo{{lang}}.png");

} // namespace zatra
