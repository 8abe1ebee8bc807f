/*
 * Shows a sheet of ways to share a QR image, a link and a code, and runs the one tapped. The
 * constructor adds an option only if the content holds what it needs, and each label is stored
 * with its text key so that rebuild can translate it again. An action that closes the sheet first
 * copies into locals what it needs afterwards, such as the navigator or a file path. Taps are
 * logged before the work starts, except for sharing the image, which is logged once the file
 * manager has shown the file.
 */
#include "account/share_action_sheet.h"

#include "account/referral_keys.h"
#include "core/analytics/analytics_service.h"
#include "core/api/api_request.h"
#include "core/app/async.h"
#include "core/l10n/locale_service.h"
#include "core/l10n/translated.h"
#include "filemanager/file_manager.h"
#include "ui/app_theme.h"
#include "ui/icon_catalog.h"
#include "ui/links.h"
#include "ui/navigator.h"
#include "ui/qr_image_saver.h"
#include "ui/snack_bar.h"
#include "ui/ui_constants.h"
#include "ui/wrap_layout.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QTransform>
#include <QVBoxLayout>

namespace zatra {
namespace {

namespace referral = account::referral;
namespace text = account::referral::text;

// Serves as the sheet's margin, as the gap between title and options, and as the value given to
// the wrap layout.
constexpr int inset = 20;
constexpr int radius = 8;
constexpr int titleSize = 26;
constexpr int optionWidth = 120;
// A 40 wide icon centred in a 65 wide box leaves about 12 on each side, the border included.
constexpr int iconBox = 65;
constexpr int iconSize = 40;
constexpr int iconGap = 15;
constexpr int labelSize = 16;
constexpr int closeSize = 30;
// A full path needs room.
constexpr int savedMessageLines = 4;

void logShare(const QString &method) { logEvent(referral::event, {{referral::eventMethod, method}}); }

// The icon in the brand colour, drawn mirrored where the text runs right to left.
QPixmap optionIcon(uint codePoint, bool mirrored)
{
    const QPixmap icon = IconCatalog::pixmap(codePoint, iconSize, appTheme().colors.primary);
    // A horizontal scale of -1 flips the picture left to right; transformed() shifts the result
    // back into view, so no offset is needed.
    return mirrored ? icon.transformed(QTransform().scale(-1, 1)) : icon;
}

// One option: its icon box and label, a tap anywhere on it runs it.
class OptionButton : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;
    // Asks the layout for the height at the fixed width, so that a label wrapping to several lines
    // gets its room. The button must have its layout, with a word-wrapped label in it, before it
    // is measured; otherwise there is no layout to ask or the height comes back as -1.
    QSize sizeHint() const override { return {optionWidth, layout()->heightForWidth(optionWidth)}; }

protected:
    // The icon box and the label are its children and draw themselves.
    void paintEvent(QPaintEvent *) override {}
};

} // namespace

ShareActionSheet::ShareActionSheet(ShareSheetContent content, QWidget *parent)
    : PageBase(parent), m_content(std::move(content)), m_title(new QLabel), m_options(new WrapLayout(inset))
{
    setObjectName(QStringLiteral("ShareActionSheet"));
    m_title->setTextFormat(Qt::PlainText);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(inset);
    // The title and the close button are created without a parent; adding their row to the column,
    // which belongs to the sheet, makes the sheet their owner.
    column->addLayout(titleRow());
    column->addLayout(m_options);

    // Each link opens two options. With only link set the sheet offers sharing and copying it;
    // with only qrLink set, sharing and saving the image.
    const bool hasImage = !m_content.qrLink.isEmpty();
    const bool hasLink = !m_content.link.isEmpty();
    if (hasImage) addOption(icon_codes::shareImage, text::shareImage, referral::method::qrCode, &ShareActionSheet::shareImage);
    if (hasImage) addOption(icon_codes::saveImage, text::saveImage, referral::method::qrCodeSave, &ShareActionSheet::saveImage);
    if (hasLink) addOption(icon_codes::shareLink, text::shareLink, referral::method::link, &ShareActionSheet::shareLink);
    if (hasLink) addOption(icon_codes::copyLink, text::copyLink, referral::method::linkCopy, &ShareActionSheet::copyLink);
    // Tests whether a code is present, not whether it has text, so a code that is set but empty
    // still gets its option.
    if (m_content.code) addOption(icon_codes::copyCode, text::copyCode, referral::method::codeCopy, &ShareActionSheet::copyCode);
    watchLocale();
    // Has to follow the addOption calls: the labels are created without text, and rebuild fills
    // them by walking m_labels.
    rebuildNow();
}

QHBoxLayout *ShareActionSheet::titleRow()
{
    auto *closeButton = new QToolButton;
    closeButton->setObjectName(QStringLiteral("closeIcon"));
    closeButton->setIcon(IconCatalog::icon(icon_codes::close, closeSize, QColor(0x75, 0x75, 0x75)));
    // Set before sizeHint() is read for the spacer below, since the button's size hint depends on
    // the icon size.
    closeButton->setIconSize(QSize(closeSize, closeSize));
    closeButton->setAutoRaise(true);
    closeButton->setCursor(Qt::PointingHandCursor);
    connect(closeButton, &QToolButton::clicked, this, &ShareActionSheet::closeSheet);
    m_title->setFont(appFont(titleSize, QFont::Bold));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    QPalette brand = m_title->palette();
    brand.setColor(QPalette::WindowText, appTheme().colors.primary);
    m_title->setPalette(brand);
    auto *top = new QHBoxLayout;
    // As wide as the close icon, so the title stands in the middle.
    top->addSpacing(closeButton->sizeHint().width());
    top->addWidget(m_title, 1);
    top->addWidget(closeButton, 0, Qt::AlignTop);
    return top;
}

// The name becomes the widget's object name; the constructor passes the same words that logShare
// reports for the action.
void ShareActionSheet::addOption(uint codePoint, const QString &labelKey, const QString &name, void (ShareActionSheet::*action)())
{
    auto *option = new OptionButton;
    option->setObjectName(name);
    option->setCursor(Qt::PointingHandCursor);
    option->setFixedWidth(optionWidth);
    auto *lines = new QVBoxLayout(option);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(iconGap);
    auto *icon = new QLabel;
    icon->setFixedSize(iconBox, iconBox);
    icon->setAlignment(Qt::AlignCenter);
    // Only the share-link icon is turned round for a right-to-left language; the others keep their
    // direction.
    icon->setPixmap(optionIcon(codePoint, codePoint == icon_codes::shareLink && isRightToLeft()));
    icon->setStyleSheet(
        QStringLiteral("QLabel { border: 1px solid %1; border-radius: %2px; }").arg(appTheme().cardBorder.name()).arg(radius));
    lines->addWidget(icon, 0, Qt::AlignHCenter);
    auto *label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setFont(appFont(labelSize, QFont::Bold));
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(true);
    lines->addWidget(label);
    // Stores the key, not the translated text, so that a later rebuild can look the text up in the
    // language then in use.
    m_labels.append({label, labelKey});
    connect(option, &QAbstractButton::clicked, this, action);
    m_options->addWidget(option);
}

void ShareActionSheet::rebuild()
{
    m_title->setText(locale().translate(text::sheetTitle));
    for (const auto &[label, key] : m_labels) label->setText(locale().translate(key));
}

// Fills only the rounded shape. The corners outside it are left unpainted.
void ShareActionSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(shape, Qt::white);
}

void ShareActionSheet::closeSheet() { Navigator::closeModalOf(this); }

void ShareActionSheet::shareImage() { detach(shareImageFile()); }

QCoro::Task<> ShareActionSheet::shareImageFile()
{
    // As the save writes it: the user's Downloads, never a fixed name in the shared temporary folder.
    const std::optional<QString> path = writeQrImage(m_content.boundary, referral::imageFile);
    // Without a written file the sheet stays open and nothing is logged.
    if (!path) co_return;
    // Looked up while the sheet still exists, because the search starts from it. The QPointer
    // turns null if the navigator is destroyed during the await below, and the message is then
    // dropped.
    const QPointer<Navigator> navigator = Navigator::of(this);
    closeSheet();
    // The sheet is gone from here on.
    const QString saved = *path;
    // After this await no member may be touched: the code below uses only locals and free
    // functions. If the file manager cannot show the file, the user is told its path instead.
    if (!co_await platform::showInFileManager(saved)) {
        if (!navigator) co_return;
        SnackBarOptions options;
        options.text = translated(text::imageSavedPath, {{text::fileVariable, saved}});
        options.maxLines = savedMessageLines;
        showSnackBar(options, navigator);
        co_return;
    }
    logShare(referral::method::qrCode);
}

void ShareActionSheet::saveImage()
{
    // Logged before the save runs, so a save that fails is counted too.
    logShare(referral::method::qrCodeSave);
    runQrSave([this] {
        saveQrImage({this, m_content.boundary, referral::imageFile,
                     translated(text::imageSaved, {{text::fileVariable, referral::imageFile}}), translated(ui_keys::imageNotSaved)});
    });
}

// The link is encoded as a query component, so that an "&" inside it stays part of the mail body
// instead of starting another mailto field.
void ShareActionSheet::shareLink()
{
    logShare(referral::method::link);
    // No recipient: the user picks one in the mail program, which gets the link as the body.
    LinkOptions options;
    options.noTemplate = true;
    options.type = QString();
    // The lambda captures nothing and takes its values as parameters, which are copied into the
    // coroutine frame. Captures would live in the temporary lambda object, gone after this
    // statement while the coroutine may still be waiting. The QPointer covers a sheet closed
    // before the mail program has opened.
    detach([](QPointer<ShareActionSheet> self, QString mail, LinkOptions how) -> QCoro::Task<> {
        co_await openLink(mail, how);
        if (self) self->closeSheet();
    }(this, QStringLiteral("mailto:?body=") + encodeQueryComponent(m_content.link), options));
}

void ShareActionSheet::copyLink()
{
    logShare(referral::method::linkCopy);
    copy(m_content.link, text::referralLink);
}

void ShareActionSheet::copyCode()
{
    logShare(referral::method::codeCopy);
    // The option exists only when a code is set, so the fallback merely avoids reading an empty
    // optional.
    copy(m_content.code.value_or(QString()), text::referralCode);
}

void ShareActionSheet::copy(const QString &copied, const QString &whatKey)
{
    // The clipboard proper, which a paste reads, not the X11 selection.
    QGuiApplication::clipboard()->setText(copied, QClipboard::Clipboard);
    // Fetched before closeSheet, as the lookup needs the sheet; the message is shown afterwards on
    // the navigator, which stays behind. whatKey is a text key, translated first and then placed
    // into the "copied" sentence.
    Navigator *navigator = Navigator::of(this);
    SnackBarOptions options;
    options.text = translated(text::copied, {{text::copiedVariable, translated(whatKey)}});
    closeSheet();
    showSnackBar(options, navigator);
}

} // namespace zatra
