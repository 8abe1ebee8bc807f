/*
 * Shows a yes/no dialog as a white rounded card whose content is built anew at each rebuild. Both
 * constructors end up with a builder; rebuild() calls it, lets buildContent make a fresh column of
 * title, body and buttons, and swaps that in for the old one. The buttons close the modal with
 * their answer. ButtonRow places them by hand, since whether they share a line depends on the
 * width.
 */
#include "ui/confirm_dialog.h"

#include "core/l10n/locale_service.h"
#include "ui/app_theme.h"
#include "ui/navigator.h"
#include "ui/scroll_hint_view.h"
#include "ui/ui_constants.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace zatra {
namespace {

constexpr int buttonGap = 15;

// Confirm at the start, cancel at the end, at least 15 apart; cancel drops to
// a second line, 15 below, when both do not fit.
class ButtonRow : public QWidget {
public:
    // Takes both buttons over as children; second may be null, and then the row holds the first
    // alone.
    ButtonRow(QPushButton *first, QPushButton *second) : m_first(first), m_second(second)
    {
        first->setParent(this);
        if (second) second->setParent(this);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }

    // With buttons 120 and 90 wide and 40 high, a width of 225 holds both and gives 40; at 224
    // they stack and give 40 + 15 + 40 = 95. It must agree with resizeEvent, or the second line
    // would be cut off.
    int heightForWidth(int width) const override
    {
        const QSize a = m_first->sizeHint();
        if (!m_second) return a.height();
        const QSize b = m_second->sizeHint();
        return fits(width) ? std::max(a.height(), b.height()) : a.height() + buttonGap + b.height();
    }

    QSize sizeHint() const override
    {
        const QSize a = m_first->sizeHint();
        if (!m_second) return a;
        const QSize b = m_second->sizeHint();
        return {a.width() + buttonGap + b.width(), std::max(a.height(), b.height())};
    }

protected:
    // Buttons are placed only when the row is resized. A new label needs a new row, which each
    // rebuild makes.
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        const QSize a = m_first->sizeHint();
        if (!m_second) {
            // Spread to the row's ends, a lone button stands at the start.
            m_first->setGeometry(0, 0, std::min(a.width(), width()), a.height());
            return;
        }
        const QSize b = m_second->sizeHint();
        if (fits(width())) {
            m_first->setGeometry(0, 0, a.width(), a.height());
            m_second->setGeometry(width() - b.width(), 0, b.width(), b.height());
        } else {
            // A button wider than the row is narrowed to it instead of running over the edge.
            m_first->setGeometry(0, 0, std::min(a.width(), width()), a.height());
            m_second->setGeometry(0, a.height() + buttonGap, std::min(b.width(), width()), b.height());
        }
    }

private:
    // Needs a second button; callers handle the lone one first.
    bool fits(int width) const { return m_first->sizeHint().width() + buttonGap + m_second->sizeHint().width() <= width; }

    QPushButton *m_first;
    QPushButton *m_second;
};

} // namespace

ConfirmDialog::ConfirmDialog(ConfirmOptions options, QWidget *parent)
    : ConfirmDialog([options = std::move(options)] { return options; }, parent)
{}

ConfirmDialog::ConfirmDialog(ConfirmBuilder builder, QWidget *parent)
    : PageBase(parent), m_builder(std::move(builder)), m_column(new QWidget)
{
    setObjectName(QStringLiteral("ConfirmDialog"));
    setAttribute(Qt::WA_TranslucentBackground);
    setProperty(cardShadowProperty, true);
    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_scroll = new ScrollHintView(m_column, QMargins(20, 20, 20, 20));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_scroll);
    watchLocale();
    // Comes last, because a rebuild adds its content to m_column's layout.
    rebuildNow();
}

void ConfirmDialog::rebuild()
{
    // The new content takes the caller's body over before the old one goes.
    QWidget *content = buildContent(m_builder());
    m_column->layout()->addWidget(content);
    // Deletes the old column with whatever is still in it: the old title and buttons, and body
    // widgets that the builder has replaced with new ones. Pointers got earlier from
    // confirmButton() or cancelButton() are dead after this.
    delete std::exchange(m_content, content);
}

QWidget *ConfirmDialog::buildContent(const ConfirmOptions &options)
{
    const LocaleService &locale = this->locale();
    const AppTheme &theme = appTheme();

    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *title = new QLabel(options.title);
    title->setObjectName(QStringLiteral("confirmTitle"));
    title->setFont(appFont(26, QFont::Bold));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet(QStringLiteral("color: %1;").arg(theme.colors.primary.name()));
    layout->addWidget(title);

    // Only a body gets a gap above it, so without one the title and the buttons stand 20 apart,
    // not 40.
    if (!options.body.isEmpty()) layout->addSpacing(20);
    for (QWidget *view : options.body) {
        if (!view) continue;
        // Centred: a text body lines up under the title. A view that asks to
        // expand (HTML text) and a wrapped text take the whole width instead
        // of their narrow hint: the column's height is reckoned at its width.
        auto *label = qobject_cast<QLabel *>(view);
        if (label) label->setAlignment(Qt::AlignCenter);
        // The expand bit is tested instead of one policy, since both Expanding and
        // MinimumExpanding carry it.
        const bool fills = (view->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag) || (label && label->wordWrap());
        layout->addWidget(view, 0, fills ? Qt::Alignment() : Qt::AlignHCenter);
    }
    layout->addSpacing(20);

    // The translation stands in only when no text is set; a text that is set but empty is used as
    // it is.
    m_confirm = new QPushButton(options.confirmText.value_or(locale.translate(ui_keys::confirm)));
    m_confirm->setObjectName(QStringLiteral("confirmButton"));
    // Enter confirms, wherever the keyboard is in the dialog.
    m_confirm->setDefault(true);
    styleTextButton(m_confirm, options.confirmColor.value_or(theme.colors.primary));
    connect(m_confirm, &QPushButton::clicked, this, [this] { Navigator::closeModalOf(this, true); });
    // Cleared first, so a rebuild without cancel leaves no pointer to the deleted button and
    // ButtonRow gets null.
    m_cancel = nullptr;
    if (options.showCancel) {
        m_cancel = new QPushButton(options.cancelText.value_or(locale.translate(ui_keys::cancel)));
        m_cancel->setObjectName(QStringLiteral("cancelButton"));
        styleTextButton(m_cancel, Qt::black);
        // The invalid QVariant is the "no answer" that callers can tell from confirm's true.
        connect(m_cancel, &QPushButton::clicked, this, [this] { Navigator::closeModalOf(this, QVariant()); });
    }
    layout->addWidget(new ButtonRow(m_confirm, m_cancel));
    return column;
}

void ConfirmDialog::paintEvent(QPaintEvent *)
{
    // The widget is translucent, so the corners outside this path stay see-through.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(card, Qt::white);
}

} // namespace zatra
