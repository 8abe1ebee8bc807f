#pragma once

#include <QString>

// Remote keys, translation keys and events of the notices and the backup-domain card.
namespace zatra::notice_keys {

// Remote texts.
inline const QString homePopup = QStringLiteral("home_popup");
inline const QString homePopupLink = QStringLiteral("home_popup_link");
inline const QString shopPopup = QStringLiteral("shop_popup");
inline const QString homeNoticeBarLink = QStringLiteral("home_notice_bar_link");
inline const QString backupDomain = QStringLiteral("backup_domain");

// Translation keys.
inline const QString homeTitle = QStringLiteral("notice_home_title");
inline const QString contactTitle = QStringLiteral("notice_contact_title");
inline const QString redirect = QStringLiteral("popup_redirect");
inline const QString notShowAgain = QStringLiteral("not_show_again");
inline const QString noNotice = QStringLiteral("no_notice");
inline const QString backupDomainTitle = QStringLiteral("backup_domain");
inline const QString backupDomainDesc = QStringLiteral("backup_domain_desc");
inline const QString saveCode = QStringLiteral("share_action_code_save");
inline const QString backupSaved = QStringLiteral("backup_domain_qr_saved");

// Analytics events.
inline const QString launchHomeNotice = QStringLiteral("launch_url_home_notice");
inline const QString launchNoticeBar = QStringLiteral("launch_url_home_notice_bar");
inline const QString saveBackupDomain = QStringLiteral("save_backup_domain");

// The saved card's file, also the "file" value of its message.
inline const QString backupImageFile = QStringLiteral("zatra_backup_qr_code.png");
// The installation setting used while the service sends no "backup_domain".
inline const QString backupDomainSetting = QStringLiteral("backupDomain");

} // namespace zatra::notice_keys
