/*
 * Completes an email address from a list of domains. An edit runs updateOptions, which asks
 * emailOptions for the matches and then either closes the box or has showBox fill, place and show
 * it. The box is a child of the window and not of the field, so it can reach past the field's
 * edges; the field places it and deletes it. The focus stays in the field, whose key handler moves
 * the highlight and chooses.
 */
#include "account/email_suggest_field.h"

#include "account/account_input.h"
#include "ui/app_theme.h"

#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QListWidget>
#include <QScrollBar>

namespace zatra {
namespace {

constexpr int boxFrame = 1;
constexpr int shadowBlur = 18;
constexpr int shadowDrop = 4;

// As the app's other popups: a white card with the cards' light border and
// rounded corners, a soft shadow, the app's font and its list highlight.
void stylePopupList(QListWidget *box)
{
    // The frame and padding set here are counted again in placeBox, so a change to one needs the
    // same change in the other.
    const AppTheme &theme = appTheme();
    box->setFont(appFont(15));
    box->setStyleSheet(QStringLiteral("QListWidget { background: white; border: %1px solid %2; border-radius: %3px; padding: %4px 0; }"
                                      "QListWidget::item { padding: %5px; color: %6; }"
                                      "QListWidget::item:selected { background: %7; color: %6; }")
                           .arg(boxFrame)
                           .arg(theme.cardBorder.name(QColor::HexArgb))
                           .arg(theme.tileRadius)
                           .arg(theme.tileRadius / 2)
                           .arg(EmailSuggestField::optionMargin)
                           .arg(theme.textColor.name(QColor::HexArgb), theme.focus.name(QColor::HexArgb)));
    auto *shadow = new QGraphicsDropShadowEffect(box);
    shadow->setBlurRadius(shadowBlur);
    shadow->setOffset(0, shadowDrop);
    shadow->setColor(QColor(0, 0, 0, 60));
    box->setGraphicsEffect(shadow);
}

} // namespace

EmailSuggestField::EmailSuggestField(QStringList domains, std::function<void()> enterAction, QWidget *parent)
    : QLineEdit(parent), m_domains(std::move(domains)), m_enterAction(std::move(enterAction))
{
    styleOutlinedField(this);
    // Typing opens the box; a text the page sets only narrows an open one.
    connect(this, &QLineEdit::textEdited, this, &EmailSuggestField::updateOptions);
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (boxShown()) updateOptions();
    });
}

EmailSuggestField::~EmailSuggestField()
{
    // The box lives in the window, which may outlast the field.
    delete m_box.data();
}

void EmailSuggestField::setDomains(const QStringList &domains)
{
    m_domains = domains;
    if (boxShown()) updateOptions();
}

QStringList EmailSuggestField::shownOptions() const
{
    QStringList options;
    if (!boxShown()) return options;
    for (int i = 0; i < m_box->count(); ++i) options.append(m_box->item(i)->text());
    return options;
}

int EmailSuggestField::highlighted() const { return boxShown() ? m_box->currentRow() : -1; }

// The guarded pointer turns null when the window deletes the box, and that counts as closed.
bool EmailSuggestField::boxShown() const { return m_box && m_box->isVisible(); }

void EmailSuggestField::updateOptions()
{
    const QStringList options = emailOptions(text(), m_domains);
    if (options.isEmpty()) {
        closeBox();
        return;
    }
    showBox(options);
}

void EmailSuggestField::showBox(const QStringList &options)
{
    // A field that is itself a window has no host, and its box then has no parent.
    QWidget *host = window() == this ? nullptr : window();
    // A field that was moved to another window gets a new box there, because the box is placed in
    // its parent's coordinates.
    if (!m_box || m_box->parentWidget() != host) {
        delete m_box.data();
        m_box = new QListWidget(host);
        m_box->setObjectName(QStringLiteral("emailOptions"));
        // Clicks choose without taking the focus from the field.
        m_box->setFocusPolicy(Qt::NoFocus);
        m_box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        stylePopupList(m_box);
        connect(m_box, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) { choose(m_box->row(item)); });
    }
    // An unchanged list keeps its highlight; a changed one starts at its first row. A hidden box
    // reports no options, so opening it again fills it afresh.
    if (shownOptions() != options) {
        m_box->clear();
        m_box->addItems(options);
        m_box->setCurrentRow(0);
    }
    // Placed before it is shown, so that it does not appear at its old position first.
    placeBox();
    m_box->show();
    m_box->raise();
    m_box->scrollToItem(m_box->currentItem(), QAbstractItemView::PositionAtCenter);
}

void EmailSuggestField::closeBox()
{
    if (m_box) m_box->hide();
}

void EmailSuggestField::placeBox()
{
    if (!m_box) return;
    const int rows = m_box->count();
    const int rowHeight = rows > 0 ? m_box->sizeHintForRow(0) : 0;
    // Rows plus the frame and padding at top and bottom, up to the limit: five rows of 36 pixels
    // make 180, so the height is held to 112 and the list scrolls.
    const int height = std::min(boxMaxHeight, rows * rowHeight + 2 * (boxFrame + appTheme().tileRadius / 2));
    const int width = std::min(boxMaxWidth, this->width());
    const QPoint below =
        m_box->parentWidget() ? mapTo(m_box->parentWidget(), QPoint(0, this->height())) : mapToGlobal(QPoint(0, this->height()));
    // Centred under the field: a field 250 wide with a box 150 wide leaves 100, so the box starts
    // 50 in.
    m_box->setGeometry(below.x() + (this->width() - width) / 2, below.y(), width, height);
}

// Needs an open box with at least one row, which keyPressEvent and showBox ensure between them.
void EmailSuggestField::moveHighlight(int step)
{
    const int count = m_box->count();
    // The highlight stops at the ends: with three options, Down on row 2 stays at 2 and Up on row
    // 0 stays at 0.
    const int row = std::clamp(m_box->currentRow() + step, 0, count - 1);
    m_box->setCurrentRow(row);
    m_box->scrollToItem(m_box->item(row), QAbstractItemView::PositionAtCenter);
}

void EmailSuggestField::choose(int index)
{
    if (!m_box || index < 0 || index >= m_box->count()) return;
    // Copied out before the text changes, since setText can refill the box and delete its items.
    const QString option = m_box->item(index)->text();
    const QString name = text().left(text().indexOf(QLatin1Char('@')));
    // This emits textChanged but not textEdited, so an open box is matched against the completed
    // text and closes when no option is left.
    setText(name + option);
    setCursorPosition(int(text().size()));
    setFocus(Qt::OtherFocusReason);
}

bool EmailSuggestField::event(QEvent *event)
{
    // An open box takes Escape before the window's back shortcut does.
    if (event->type() == QEvent::ShortcutOverride && boxShown() && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        // Accepting the override makes Qt deliver Escape as an ordinary key press, which
        // keyPressEvent uses to close the box.
        event->accept();
        return true;
    }
    return QLineEdit::event(event);
}

void EmailSuggestField::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (boxShown() && (key == Qt::Key_Up || key == Qt::Key_Down)) {
        moveHighlight(key == Qt::Key_Up ? -1 : 1);
        return;
    }
    if (boxShown() && key == Qt::Key_Escape) {
        closeBox();
        return;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // Enter that completes the text does not also run the page's action. If the choice changes
        // nothing, as with an address already complete, the action runs at once.
        const QString before = text();
        if (boxShown()) choose(m_box->currentRow());
        if (text() == before && m_enterAction) m_enterAction();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void EmailSuggestField::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    // A click on the box keeps the focus here; any other loss closes it.
    closeBox();
}

void EmailSuggestField::moveEvent(QMoveEvent *event)
{
    QLineEdit::moveEvent(event);
    // The box belongs to the window, so it does not follow the field by itself.
    if (boxShown()) placeBox();
}

void EmailSuggestField::resizeEvent(QResizeEvent *event)
{
    QLineEdit::resizeEvent(event);
    if (boxShown()) placeBox();
}

} // namespace zatra
