/*
 * Holds the strings that tie the settings pages to the translations and to analytics: lookup keys,
 * event names and parameter names. SettingsPage passes its share of them to the locale service and
 * to logEvent. They are inline variables, so the sources that include them share one object per
 * name, and a changed value has to be changed in the translations as well.
 */
#pragma once

#include <QString>
#include <QStringList>

namespace zatra {

// Translation keys of the settings, languages and country pages.
namespace settings_keys {
inline const QString settingTitle = QStringLiteral("setting_title");
inline const QString routingMode = QStringLiteral("setting_routing_mode");
inline const QString globalMode = QStringLiteral("global_mode");
inline const QString splitMode = QStringLiteral("split_mode");
// Tried before menuLanguage by the settings page's translateFirst call; settingCountry and
// menuCountry form the same kind of pair.
inline const QString settingLanguage = QStringLiteral("setting_language");
inline const QString menuLanguage = QStringLiteral("menu_language");
inline const QString settingCountry = QStringLiteral("setting_country");
inline const QString menuCountry = QStringLiteral("menu_country");
inline const QString deviceList = QStringLiteral("device_list");
inline const QString routingModeTitle = QStringLiteral("routing_mode_title");
inline const QString routingModeBody = QStringLiteral("routing_mode_body");
inline const QString confirm = QStringLiteral("confirm");
inline const QString notShowAgain = QStringLiteral("not_show_again");
inline const QString languagesTitle = QStringLiteral("languages_title");
inline const QString languageSet = QStringLiteral("language_set");
inline const QString countryTitle = QStringLiteral("country_title");
inline const QString countryAutomatic = QStringLiteral("country_set_automatically");
inline const QString countryFetchFailed = QStringLiteral("country_fetch_failed");
inline const QString countryVpnConnected = QStringLiteral("country_vpn_connected");
inline const QString searchLabel = QStringLiteral("search_label");
// The languages offered, in this order; each code is also the key of its name.
inline const QString english = QStringLiteral("en");
inline const QString simplifiedChinese = QStringLiteral("zh_hans");
} // namespace settings_keys

// Built from the codes above, which therefore have to stay declared before it so that they are
// initialised first.
inline const QStringList offeredLanguages{settings_keys::english, settings_keys::simplifiedChinese};

// Analytics events of these pages and their parameters.
namespace settings_events {
// Logged with the parameter value, holding true for global mode and false for split mode.
inline const QString globalModeChange = QStringLiteral("global_mode_change");
inline const QString langCodeSwitch = QStringLiteral("lang_code_switch");
inline const QString value = QStringLiteral("value");
inline const QString type = QStringLiteral("type");
} // namespace settings_events

// The variable of "language_set".
inline const QString languageVariable = QStringLiteral("lang");

} // namespace zatra
