#pragma once

#include <QString>
#include <QWidget>

namespace zatra {

class PopupDialog;

// The service's backup address: "backup_domain", else the installation
// setting "backupDomain" (a built-in address when that is not set either).
QString backupDomain();

// The backup address as a card: on white, the app's name, "backup_domain",
// the address's QR code (or the address itself in bold) in a light box, and
// "backup_domain_desc"; below it a button that saves that white part as
// "zatra_backup_qr_code.png" into Downloads, closes the dialog holding the
// card and says so.
class BackupDomainCard : public QWidget {
    Q_OBJECT
public:
    explicit BackupDomainCard(QWidget *parent = nullptr);

private:
    void save();

    // The part the saved image shows; made anew with each card.
    QWidget *m_capture;
};

// A popup holding only a BackupDomainCard.
PopupDialog *backupDomainDialog();
// backupDomainDialog over the navigator holding context.
void showBackupDomain(QWidget *context);

} // namespace zatra
