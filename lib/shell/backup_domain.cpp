/*
 * Looks up the backup address and shows it as a QR card whose white part can be saved as a
 * picture. The address is read once, while the card is built, so an open card keeps the code it
 * was made with. The card has two parts: the capture area with the texts and the code, which the
 * saver gets as its boundary, and the save button beneath it, which therefore stays out of the
 * picture. The dialog's builder makes the card, and showing it needs a navigator around the given
 * widget.
 */
#include "shell/backup_domain.h"

#include "base/install_settings.h"
#include "core/analytics/analytics_service.h"
#include "core/app/app_context.h"
#include "core/l10n/locale_service.h"
#include "shell/notice_keys.h"
#include "ui/app_theme.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"
#include "ui/qr_code_view.h"
#include "ui/qr_image_saver.h"
#include "ui/ui_constants.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace zatra {
namespace {

const QString builtInBackupDomain = QStringLiteral("https://backup.zatra.example");
constexpr int codeBoxMaxHeight = 187;
constexpr int codeBoxPadding = 10;

// Text is black whatever the theme, because the area behind it is always painted white. Plain
// format keeps markup characters in a translation visible as typed. The label has no parent until
// a layout takes it.
QLabel *boldLabel(const QString &text, int pixelSize)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setFont(appFont(pixelSize, QFont::Bold));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(palette);
    return label;
}

// A plain white area, so the saved image has the same background as the card.
class WhiteArea : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), Qt::white); }
};

// The light box around the code, at most 187 high.
class CodeBox : public QWidget {
public:
    explicit CodeBox(const QString &domain)
    {
        setObjectName(QStringLiteral("backupCodeBox"));
        setFixedHeight(codeBoxMaxHeight);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(codeBoxPadding, codeBoxPadding, codeBoxPadding, codeBoxPadding);
        auto *code = new QrCodeView(domain);
        // The code is square: 187 less 10 of padding above and below leaves a side of 167.
        const int side = codeBoxMaxHeight - 2 * codeBoxPadding;
        code->setFixedSize(side, side);
        layout->addWidget(code, 0, Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(appTheme().tileBackground);
        painter.drawRoundedRect(rect(), appTheme().tileRadius, appTheme().tileRadius);
    }
};

} // namespace

// Presence decides in the remote config: a value found there is returned without looking at its
// content. The installation setting is JSON, so anything but a string, such as a number or null,
// leads to the built-in address.
QString backupDomain()
{
    if (const std::optional<QString> configured = appConfig().remoteConfig.value(notice_keys::backupDomain)) return *configured;
    const QJsonValue setting = platform::InstallSettings::instance().value(notice_keys::backupDomainSetting);
    return setting.isString() ? setting.toString() : builtInBackupDomain;
}

// m_capture starts without a parent; adding it to the outer layout at the end makes the card its
// owner.
BackupDomainCard::BackupDomainCard(QWidget *parent) : QWidget(parent), m_capture(new WhiteArea)
{
    setObjectName(QStringLiteral("BackupDomainCard"));
    const LocaleService &locale = localeServiceOf();
    m_capture->setObjectName(QStringLiteral("backupCapture"));
    auto *area = new QVBoxLayout(m_capture);
    area->setContentsMargins(10, 10, 10, 10);
    area->setSpacing(12);
    QLabel *name = boldLabel(locale.appDisplayName(), 24);
    name->setObjectName(QStringLiteral("backupAppName"));
    area->addWidget(name);
    area->addWidget(boldLabel(locale.translate(notice_keys::backupDomainTitle), 16));
    area->addWidget(new CodeBox(backupDomain()));
    QLabel *description = boldLabel(locale.translate(notice_keys::backupDomainDesc), 14);
    description->setObjectName(QStringLiteral("backupDescription"));
    area->addWidget(description);

    auto *button = new QPushButton(locale.translate(notice_keys::saveCode));
    button->setObjectName(QStringLiteral("backupSaveButton"));
    styleFilledButton(button);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(button, &QPushButton::clicked, this, &BackupDomainCard::save);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->addWidget(m_capture);
    layout->addWidget(button);
}

// The file name goes in twice, once for the saver and once into the success message, so the text
// names the file that was asked for. The request is captured by value because the callback must
// not depend on this function's locals.
void BackupDomainCard::save()
{
    QrImageSave save;
    save.context = this;
    save.boundary = m_capture;
    save.fileName = notice_keys::backupImageFile;
    save.message = localeServiceOf().translate(notice_keys::backupSaved, {{QStringLiteral("file"), notice_keys::backupImageFile}});
    save.failureMessage = localeServiceOf().translate(ui_keys::imageNotSaved);
    runQrSave([save] {
        // At the tap, whatever becomes of the save.
        logEvent(notice_keys::saveBackupDomain);
        saveQrImage(save);
    });
}

PopupDialog *backupDomainDialog()
{
    auto *dialog = new PopupDialog([] {
        PopupOptions options;
        // Made inside the builder, so each run hands over a card of its own rather than one that
        // already has an owner.
        options.customChildren = QList<QWidget *>{new BackupDomainCard};
        return options;
    });
    dialog->setObjectName(QStringLiteral("BackupDomainDialog"));
    return dialog;
}

void showBackupDomain(QWidget *context)
{
    // The dialog is created only once a navigator is found; without one nothing is made that would
    // be left without an owner.
    if (Navigator *navigator = Navigator::of(context)) navigator->openModal(backupDomainDialog());
}

} // namespace zatra
