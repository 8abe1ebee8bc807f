/*
 * Builds a page around one remotely configured link, shown as a QR code and as read-only text with
 * a copy button. The constructor creates the widgets once and without texts; rebuildPage then
 * fills in the translations and the link, and hides the parts that make no sense without a link.
 * Between rebuilds the text field is the page's own copy of the link: copyLink takes the text from
 * it, and shown gives it the focus only while it is not hidden.
 */
#include "shell/mobile_app_page.h"

#include "core/app/app_context.h"
#include "core/config/remote_config.h"
#include "core/l10n/locale_service.h"
#include "routes/route_names.h"
#include "ui/app_theme.h"
#include "ui/icon_catalog.h"
#include "ui/qr_code_view.h"
#include "ui/scroll_hint_view.h"
#include "ui/snack_bar.h"
#include "ui/ui_constants.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace zatra {
namespace {

// The same string as titleKey, but looked up elsewhere: this one in the remote texts, titleKey in
// the translations.
const QString linkKey = QStringLiteral("computer_refer_mobile");
const QString titleKey = QStringLiteral("computer_refer_mobile");
const QString bodyKey = QStringLiteral("refer_computer_body");
const QString copyKey = QStringLiteral("copy_to_clipboard");
const QString copiedKey = QStringLiteral("clipboard_copied");
constexpr int pageMargin = 16;
constexpr int panelPadding = 16;
constexpr int gapAbove = 30;
constexpr int gapAfterBody = 40;
constexpr int gapBeforeCopy = 15;
constexpr int gapBelow = 10;
constexpr int codeSide = 150;
constexpr int squareSide = 160;
constexpr int bodyTextSize = 16;
constexpr int fieldTextSize = 14;
constexpr int copyTextSize = 12;
constexpr int copyIconSize = 16;

// A light box with rounded corners: the page's panel and the QR code's square.
class LightBox : public QWidget {
public:
    explicit LightBox(QColor color) : m_color(std::move(color)) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // QPainter starts with a thin black pen, which would outline the box.
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        painter.drawRoundedRect(rect(), appTheme().tileRadius, appTheme().tileRadius);
    }

private:
    QColor m_color;
};

} // namespace

// The column is made here because the base class needs it inside the scroll view, while the
// delegated constructor's body still needs the pointer to fill it.
MobileAppPage::MobileAppPage(QWidget *parent) : MobileAppPage(new QWidget, parent) {}

MobileAppPage::MobileAppPage(QWidget *column, QWidget *parent)
    : PageScaffold(new ScrollHintView(column), ScaffoldOptions{.title = QString()}, parent)
{
    setObjectName(page_names::mobileAppPage);
    column->setAutoFillBackground(false);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(pageMargin, 0, pageMargin, pageMargin);
    layout->addWidget(makePanel());
    // Takes up the spare height, so that the panel stays at the top instead of being stretched.
    layout->addStretch();
    watchLocale();
    // Has to follow makePanel: rebuildPage writes through the widget members, which are null until
    // then.
    rebuildNow();
}

QWidget *MobileAppPage::makePanel()
{
    auto *panel = new LightBox(appTheme().tileBackground);
    panel->setObjectName(QStringLiteral("mobileAppPanel"));
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(panelPadding, 0, panelPadding, 0);
    // The gaps between the parts are set one by one below; default spacing would be added on top
    // of them.
    layout->setSpacing(0);
    layout->addSpacing(gapAbove);

    m_body = new QLabel;
    m_body->setObjectName(QStringLiteral("mobileAppBody"));
    // Keeps QLabel from reading a translation that contains tags as rich text.
    m_body->setTextFormat(Qt::PlainText);
    m_body->setWordWrap(true);
    m_body->setAlignment(Qt::AlignLeft);
    m_body->setFont(appFont(bodyTextSize));
    layout->addWidget(m_body);
    layout->addSpacing(gapAfterBody);

    m_square = new LightBox(Qt::white);
    m_square->setObjectName(QStringLiteral("mobileAppCodeSquare"));
    // The code is 150 wide in a square of 160, which leaves a white edge of (160 - 150) / 2 = 5 on
    // each side.
    m_square->setFixedSize(squareSide, squareSide);
    auto *squareLayout = new QVBoxLayout(m_square);
    squareLayout->setContentsMargins(0, 0, 0, 0);
    m_code = new QrCodeView(QString());
    m_code->setObjectName(QStringLiteral("mobileAppCode"));
    m_code->setFixedSize(codeSide, codeSide);
    squareLayout->addWidget(m_code, 0, Qt::AlignCenter);
    layout->addWidget(m_square, 0, Qt::AlignHCenter);

    m_field = new QLineEdit;
    m_field->setObjectName(QStringLiteral("mobileAppLink"));
    m_field->setReadOnly(true);
    m_field->setFont(appFont(fieldTextSize, QFont::Bold));
    styleOutlinedField(m_field);
    layout->addWidget(m_field);
    // A widget instead of addSpacing, because a layout's spacing cannot be hidden together with
    // the link. The plain spacings stay: without a link the body is followed by 40 + 10 = 50
    // pixels.
    m_copyGap = new QWidget;
    m_copyGap->setFixedHeight(gapBeforeCopy);
    layout->addWidget(m_copyGap);

    m_copy = new QPushButton;
    m_copy->setObjectName(QStringLiteral("copyLinkButton"));
    m_copy->setIcon(IconCatalog::icon(icon_codes::copy, copyIconSize, Qt::white));
    m_copy->setFont(appFont(copyTextSize));
    m_copy->setCursor(Qt::PointingHandCursor);
    m_copy->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: %2px; padding: 8px 16px; }")
            .arg(appTheme().colors.primary.name(), QString::number(appTheme().fieldRadius)));
    layout->addWidget(m_copy, 0, Qt::AlignHCenter);
    layout->addSpacing(gapBelow);
    connect(m_copy, &QPushButton::clicked, this, &MobileAppPage::copyLink);
    return panel;
}

void MobileAppPage::rebuildPage()
{
    const LocaleService &texts = locale();
    setTitle(texts.translate(titleKey));
    m_body->setText(texts.translate(bodyKey));
    m_copy->setText(texts.translate(copyKey));
    const QString link = remoteText(linkKey);
    const bool shown = !link.isEmpty();
    // The casts give the list one element type, which the loop needs to deduce it.
    for (QWidget *part : {m_square, static_cast<QWidget *>(m_field), m_copyGap, static_cast<QWidget *>(m_copy)}) part->setVisible(shown);
    m_code->setText(link);
    m_field->setText(link);
    // setText leaves the cursor at the end, so a link longer than the field would show its tail;
    // this brings its beginning into view.
    m_field->setCursorPosition(0);
}

void MobileAppPage::shown()
{
    // isVisibleTo leaves out whether the page itself is on screen yet. It is false when
    // rebuildPage has hidden the field for want of a link.
    if (m_field->isVisibleTo(this)) m_field->setFocus();
}

void MobileAppPage::copyLink()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    // Copies from the field and not from the configuration, so the user gets the link that is on
    // screen even if the remote text has changed since the last rebuild.
    clipboard->setText(m_field->text(), QClipboard::Clipboard);
    // The confirmation names what was copied.
    SnackBarOptions options;
    options.text = locale().translate(copiedKey, {{QStringLiteral("text"), m_field->text()}});
    showSnackBar(options, this);
}

} // namespace zatra
