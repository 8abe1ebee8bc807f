#include "ui/popup_dialog.h"

#include "core/l10n/locale_service.h"
#include "ui/app_theme.h"
#include "ui/html_content.h"
#include "ui/icon_catalog.h"
#include "ui/progress_ring.h"
#include "ui/scroll_hint_view.h"
#include "ui/ui_constants.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace zatra {
namespace {

constexpr int cardRadius = 16;
constexpr int closeIconSize = 30;
constexpr int closeTapMargin = 10;

// The line between two paragraphs: 2 thick in a band 40 high.
class ParagraphDivider : public QWidget {
public:
    ParagraphDivider()
    {
        setObjectName(QStringLiteral("paragraphDivider"));
        setFixedHeight(40);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(0, height() / 2 - 1, width(), 2), appTheme().colors.primary);
    }
};

// A checkbox and its label. A tap on the box takes the box's value, a tap on
// the label inverts it; either way the handler hears the value.
class CheckboxRow : public QWidget {
public:
    CheckboxRow(bool value, const QString &label, std::function<void(bool)> handler)
        : m_value(value), m_handler(std::move(handler)), m_box(new QCheckBox), m_label(new QLabel(label))
    {
        setObjectName(QStringLiteral("checkboxRow"));
        setCursor(Qt::PointingHandCursor);
        m_box->setObjectName(QStringLiteral("checkbox"));
        m_box->setChecked(value);
        m_label->setFont(appFont(14));
        m_label->setWordWrap(true);
        m_label->setTextFormat(Qt::PlainText);
        m_label->setStyleSheet(QStringLiteral("color: #000000;"));
        m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        layout->addStretch();
        layout->addWidget(m_box);
        layout->addWidget(m_label);
        layout->addStretch();
        QObject::connect(m_box, &QCheckBox::clicked, this, [this](bool checked) {
            m_value = checked;
            notify();
        });
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Only the label counts: the empty ends of the row are not part of the control.
        if (event->button() != Qt::LeftButton || !m_label->geometry().contains(event->position().toPoint())) return;
        m_value = !m_value;
        m_box->setChecked(m_value);
        notify();
    }

private:
    void notify()
    {
        if (m_handler) m_handler(m_value);
    }

    bool m_value;
    std::function<void(bool)> m_handler;
    QCheckBox *m_box;
    QLabel *m_label;
};

} // namespace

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
    if (options.customChildren) {
        delete std::exchange(options.header, nullptr);
        delete std::exchange(options.extraButton, nullptr);
    }
    return options;
}

} // namespace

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
    rebuildNow();
}

void PopupDialog::rebuild()
{
    const PopupOptions options = withoutUnusedWidgets(m_builder());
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
    if (m_close) return;
    // Laid over the card's corner, above the scrolled content.
    m_close = new QPushButton(this);
    m_close->setObjectName(QStringLiteral("closeIcon"));
    m_close->setIcon(IconCatalog::icon(icon_codes::close, closeIconSize, QColor(0x75, 0x75, 0x75)));
    m_close->setIconSize(QSize(closeIconSize, closeIconSize));
    m_close->setFixedSize(closeIconSize + 2 * closeTapMargin, closeIconSize + 2 * closeTapMargin);
    m_close->setFlat(true);
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; border-radius: 25px; }"
                                          "QPushButton:hover, QPushButton:focus { background: rgba(0, 0, 0, 15); }"));
    connect(m_close, &QPushButton::clicked, this, [this] { closeWith(QVariant()); });
    m_close->move(width() - m_close->width(), 0);
    m_close->show();
    m_close->raise();
}

QWidget *PopupDialog::buildContent(const PopupOptions &options)
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_dismiss = nullptr;

    if (options.customChildren) {
        for (QWidget *child : *options.customChildren)
            if (child) column->addWidget(child);
        return content;
    }
    if (options.header) {
        column->addSpacing(10);
        column->addWidget(options.header, 0, Qt::AlignHCenter);
        column->addSpacing(30);
    }

    if (options.title && !options.title->isEmpty()) {
        auto *title = new QLabel(*options.title);
        title->setObjectName(QStringLiteral("popupTitle"));
        title->setFont(appFont(26, QFont::Bold));
        title->setAlignment(Qt::AlignCenter);
        title->setWordWrap(true);
        title->setTextFormat(Qt::PlainText);
        title->setStyleSheet(
            QStringLiteral("color: %1;").arg(options.titleColor.value_or(appTheme().colors.primary).name(QColor::HexArgb)));
        // Keep a centred title clear of the close icon in the corner.
        if (options.showCloseIcon) title->setContentsMargins(closeIconSize, 0, closeIconSize, 0);
        column->addWidget(title);
        if (!m_paragraphs.isEmpty()) column->addSpacing(8);
    }

    const QColor textColor = m_transparent ? Qt::white : Qt::black;
    const Qt::Alignment plainAlign = options.textAlign.value_or(Qt::AlignLeading) | Qt::AlignVCenter;
    for (qsizetype i = 0; i < m_paragraphs.size(); ++i) {
        const QString &paragraph = m_paragraphs.at(i);
        QWidget *view = nullptr;
        if (looksLikeHtml(paragraph)) {
            const QString body = QStringLiteral("font-size: 16px; line-height: 138%; color: %1; margin: 0px;").arg(textColor.name());
            view = new HtmlContent(paragraph, {{QStringLiteral("body"), body}});
            view->setObjectName(QStringLiteral("htmlParagraph"));
        } else {
            auto *label = new QLabel(paragraph);
            view = label;
            label->setObjectName(QStringLiteral("textParagraph"));
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            label->setAlignment(plainAlign);
            label->setStyleSheet(QStringLiteral("color: %1;").arg(textColor.name()));
        }
        view->setFont(appFont(16));
        column->addWidget(view);
        if (i + 1 < m_paragraphs.size()) column->addWidget(new ParagraphDivider);
    }

    if (!options.hideDismiss) {
        m_dismiss = new QPushButton(options.dismissText.value_or(locale().translate(ui_keys::popupDismiss)));
        m_dismiss->setObjectName(QStringLiteral("dismissButton"));
        styleFilledButton(m_dismiss);
        connect(m_dismiss, &QPushButton::clicked, this, [this] { closeWith(true); });
        column->addSpacing(20);
        if (options.fullWidthDismiss) {
            m_dismiss->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            column->addWidget(m_dismiss);
        } else {
            column->addWidget(m_dismiss, 0, Qt::AlignHCenter);
        }
    }

    if (options.checkboxValue && options.checkboxLabel && options.onCheckboxChanged) {
        column->addSpacing(10);
        column->addWidget(new CheckboxRow(*options.checkboxValue, *options.checkboxLabel, options.onCheckboxChanged));
        column->addSpacing(10);
    }

    if (options.extraButton) {
        column->addSpacing(20);
        column->addWidget(options.extraButton, 0, Qt::AlignHCenter);
    }
    return content;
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
    if (m_close) {
        m_close->move(width() - m_close->width(), 0);
        m_close->raise();
    }
}

void PopupDialog::closeWith(const QVariant &result) { Navigator::closeModalOf(this, result); }

PopupDialog *loadingDialog()
{
    PopupOptions options;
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
