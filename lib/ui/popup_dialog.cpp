/*
 * Builds a modal popup from a set of options and hands its answer to the navigator when a button
 * closes it. Both constructors end in a builder function; rebuild calls it, works out the
 * paragraphs and the transparency, then swaps a freshly built content widget into the column under
 * the scroll view. The close icon sits outside that column, so it can outlive a rebuild, and
 * resizeEvent keeps it in the corner. The busy popup at the end is the same class with a progress
 * ring as its header.
 */
#include "ui/popup_dialog.h"

#include "core/l10n/locale_service.h"
#include "ui/app_theme.h"
#include "ui/html_content.h"
#include "ui/icon_catalog.h"
#include "ui/popup_content.h"
#include "ui/progress_ring.h"
#include "ui/scroll_hint_view.h"
#include "ui/ui_constants.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace zatra {
namespace {

constexpr int cardRadius = 16;
constexpr int closeIconSize = 30;
constexpr int closeTapMargin = 10;

} // namespace

// An empty message adds no entry: with paragraphs B and C the result is B, C, while a message A
// gives A, B, C. Empty entries in paragraphs are kept.
QStringList PopupDialog::paragraphsOf(const std::optional<QString> &message, const QStringList &paragraphs)
{
    QStringList all;
    if (message && !message->isEmpty()) all.append(*message);
    all.append(paragraphs);
    return all;
}

namespace {

// A dialog given its children shows nothing else: the header and extra button go.
PopupOptions withoutUnusedWidgets(PopupOptions options)
{
    // No layout will take these two over in this case, so they are deleted here. Nulling the
    // pointers makes a second pass over the same options do nothing.
    if (options.customChildren) {
        delete std::exchange(options.header, nullptr);
        delete std::exchange(options.extraButton, nullptr);
    }
    return options;
}

} // namespace

// Pruned before the capture: the builder hands out copies, and deleting a widget through one copy
// would leave a dangling pointer in the next.
PopupDialog::PopupDialog(PopupOptions options, QWidget *parent)
    : PopupDialog([options = withoutUnusedWidgets(std::move(options))] { return options; }, parent)
{}

PopupDialog::PopupDialog(PopupBuilder builder, QWidget *parent) : PageBase(parent), m_builder(std::move(builder)), m_column(new QWidget)
{
    setObjectName(QStringLiteral("PopupDialog"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_scroll = new ScrollHintView(m_column, QMargins(20, 20, 20, 20));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroll);
    watchLocale();
    // rebuild adds to the layout of m_column, so the column and its layout have to exist before
    // the first build.
    rebuildNow();
}

void PopupDialog::rebuild()
{
    // A builder may make new widgets at each call, so its result is pruned here as well.
    const PopupOptions options = withoutUnusedWidgets(m_builder());
    // buildContent reads m_paragraphs and m_transparent, so both are set before it runs.
    m_paragraphs = paragraphsOf(options.message, options.paragraphs);
    m_transparent = !options.customChildren && qobject_cast<ProgressRing *>(options.header) != nullptr;
    setProperty(cardShadowProperty, !m_transparent);
    // The new content takes the caller's widgets over before the old one goes.
    QWidget *content = buildContent(options);
    m_column->layout()->addWidget(content);
    delete std::exchange(m_content, content);
    placeCloseIcon(options.showCloseIcon);
    update();
}

void PopupDialog::placeCloseIcon(bool shown)
{
    if (!shown) {
        delete std::exchange(m_close, nullptr);
        return;
    }
    // An icon from an earlier build is kept, with its place and its connection.
    if (m_close) return;
    // Laid over the card's corner, above the scrolled content.
    m_close = new QPushButton(this);
    m_close->setObjectName(QStringLiteral("closeIcon"));
    m_close->setIcon(IconCatalog::icon(icon_codes::close, closeIconSize, QColor(0x75, 0x75, 0x75)));
    m_close->setIconSize(QSize(closeIconSize, closeIconSize));
    // The icon's 30 plus 10 on both sides gives a 50 pixel square, which the 25px radius in the
    // style rounds to a circle.
    m_close->setFixedSize(closeIconSize + 2 * closeTapMargin, closeIconSize + 2 * closeTapMargin);
    m_close->setFlat(true);
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; border-radius: 25px; }"
                                          "QPushButton:hover, QPushButton:focus { background: rgba(0, 0, 0, 15); }"));
    // An invalid variant lets the opener tell this from the true of the dismiss button.
    connect(m_close, &QPushButton::clicked, this, [this] { closeWith(QVariant()); });
    m_close->move(width() - m_close->width(), 0);
    // A child added to a parent already on screen stays hidden until it is shown.
    m_close->show();
    m_close->raise();
}

QWidget *PopupDialog::buildContent(const PopupOptions &options)
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The old button goes with the old content; without this reset, a build that has no dismiss
    // button would leave dismissButton() dangling.
    m_dismiss = nullptr;

    if (options.customChildren) {
        for (QWidget *child : *options.customChildren)
            if (child) column->addWidget(child);
        return content;
    }
    popup_content::addHeader(column, options.header);
    if (options.title && !options.title->isEmpty()) {
        const QColor color = options.titleColor.value_or(appTheme().colors.primary);
        // Keep a centred title clear of the close icon in the corner.
        column->addWidget(popup_content::titleLabel(*options.title, color, options.showCloseIcon ? closeIconSize : 0));
        if (!m_paragraphs.isEmpty()) column->addSpacing(8);
    }
    // Without the white card the text lies on whatever is behind the dialog, hence white instead
    // of black.
    const QColor textColor = m_transparent ? Qt::white : Qt::black;
    popup_content::addParagraphs(column, m_paragraphs, textColor, options.textAlign.value_or(Qt::AlignLeading) | Qt::AlignVCenter);
    if (!options.hideDismiss) addDismiss(column, options);
    popup_content::addCheckboxRow(column, options);
    popup_content::addExtraButton(column, options.extraButton);
    return content;
}

void PopupDialog::addDismiss(QVBoxLayout *column, const PopupOptions &options)
{
    // Made without a parent: adding it to the column gives it to the content widget, which deletes
    // it when the next rebuild drops that content.
    m_dismiss = new QPushButton(options.dismissText.value_or(locale().translate(ui_keys::popupDismiss)));
    m_dismiss->setObjectName(QStringLiteral("dismissButton"));
    m_dismiss->setDefault(true);
    styleFilledButton(m_dismiss);
    connect(m_dismiss, &QPushButton::clicked, this, [this] { closeWith(true); });
    column->addSpacing(20);
    if (options.fullWidthDismiss) {
        m_dismiss->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        column->addWidget(m_dismiss);
    } else {
        // The alignment keeps the button at its preferred width; without it the column would be
        // free to stretch it.
        column->addWidget(m_dismiss, 0, Qt::AlignHCenter);
    }
}

void PopupDialog::paintEvent(QPaintEvent *)
{
    if (m_transparent) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), cardRadius, cardRadius);
    painter.fillPath(card, Qt::white);
}

void PopupDialog::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The icon is in no layout, so it has to be moved by hand whenever the right edge moves.
    if (m_close) {
        m_close->move(width() - m_close->width(), 0);
        m_close->raise();
    }
}

void PopupDialog::closeWith(const QVariant &result) { Navigator::closeModalOf(this, result); }

PopupDialog *loadingDialog()
{
    PopupOptions options;
    // A ring as header makes rebuild mark the card transparent, so paintEvent draws no background
    // behind it.
    options.header = new ProgressRing(nullptr, 4);
    options.hideDismiss = true;
    auto *dialog = new PopupDialog(std::move(options));
    dialog->setObjectName(QStringLiteral("LoadingDialog"));
    dialog->setProperty(refusesBackProperty, true);
    return dialog;
}

ModalHandle showLoadingDialog()
{
    ModalOptions options;
    options.barrierDismissible = false;
    options.allowBack = false;
    return openDialog(loadingDialog(), options);
}

} // namespace zatra
