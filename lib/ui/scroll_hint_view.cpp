/*
 * Wraps a child widget in a scroll area and lays an arrow over its top and bottom edges. The child
 * sits with its insets in a content widget owned by the scroll area, which is resized to fill the
 * view. Changes of the scroll bar's value or range drive updateHints, which compares the edges
 * with the remembered state, then switches the arrows and signals. Size queries bypass the scroll
 * area and answer from the child, so a parent layout can offer the full content height.
 */
#include "ui/scroll_hint_view.h"

#include "ui/app_theme.h"
#include "ui/icon_catalog.h"
#include "ui/ui_constants.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace zatra {
namespace {

constexpr int arrowSize = 24;

} // namespace

ScrollHintView::ScrollHintView(QWidget *child, QMargins insets, QWidget *parent)
    : QWidget(parent), m_child(child), m_insets(insets), m_scrollArea(new QScrollArea(this))
{
    // No layout of its own: a layout would answer height-for-width in place of this view.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    // The insets scroll with the content.
    auto *content = new QWidget;
    content->setAttribute(Qt::WA_TranslucentBackground);
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(insets);
    contentLayout->setSpacing(0);
    contentLayout->addWidget(child);

    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollArea->setWidget(content);
    // setWidget turns filling on; the card under the view draws the background.
    content->setAutoFillBackground(false);
    m_scrollArea->setAttribute(Qt::WA_TranslucentBackground);
    m_scrollArea->viewport()->setAutoFillBackground(false);
    m_scrollArea->setStyleSheet(
        QStringLiteral("QScrollArea { background: transparent; }"
                       "QScrollBar:vertical { background: transparent; width: 6px; margin: 4px 0; }"
                       "QScrollBar::handle:vertical { background: rgba(0, 0, 0, 70); border-radius: 3px; min-height: 24px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));

    const QColor arrowColor = appTheme().colors.primary;
    m_upArrow = IconCatalog::label(icon_codes::moreAbove, arrowSize, arrowColor, this);
    m_downArrow = IconCatalog::label(icon_codes::moreBelow, arrowSize, arrowColor, this);
    m_upArrow->setObjectName(QStringLiteral("scrollUpHint"));
    m_downArrow->setObjectName(QStringLiteral("scrollDownHint"));
    for (QLabel *arrow : {m_upArrow, m_downArrow}) {
        // The arrows overlap the content, so clicks must pass through to what lies under them.
        arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Hidden matches the initial true of m_atTop and m_atBottom; updateHints returns early on
        // an unchanged state, so a visible arrow could otherwise stay.
        arrow->hide();
    }

    QScrollBar *bar = m_scrollArea->verticalScrollBar();
    // Scrolling changes the value, while a resize or growing content changes the range; either can
    // bring an edge into or out of reach.
    connect(bar, &QScrollBar::valueChanged, this, &ScrollHintView::updateHints);
    connect(bar, &QScrollBar::rangeChanged, this, &ScrollHintView::updateHints);
}

int ScrollHintView::contentHeightForWidth(int width) const
{
    // A width below the insets counts as 0: width 20 with insets of 16 on both sides gives 0, not
    // -12.
    const int inner = std::max(0, width - m_insets.left() - m_insets.right());
    int height = m_child->hasHeightForWidth() ? m_child->heightForWidth(inner) : -1;
    // A child that gives no height for this width falls back to its preferred height.
    if (height < 0) height = m_child->sizeHint().height();
    return height + m_insets.top() + m_insets.bottom();
}

QSize ScrollHintView::sizeHint() const
{
    const QSize child = m_child->sizeHint();
    // The height follows the view's current width; the child's preferred width stands in only
    // while that is 0.
    return {child.width() + m_insets.left() + m_insets.right(),
            contentHeightForWidth(width() > 0 ? width() : child.width() + m_insets.left() + m_insets.right())};
}

void ScrollHintView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_scrollArea->setGeometry(rect());
    placeArrows();
}

void ScrollHintView::placeArrows()
{
    const int x = (width() - arrowSize) / 2;
    m_upArrow->move(x, 0);
    m_downArrow->move(x, height() - arrowSize);
    m_upArrow->raise();
    m_downArrow->raise();
}

void ScrollHintView::updateHints()
{
    const QScrollBar *bar = m_scrollArea->verticalScrollBar();
    // When the content fits, minimum equals maximum, so both tests hold and both arrows hide. With
    // a range of 0 to 300, value 0 shows the lower arrow alone and value 120 shows both.
    const bool atTop = bar->value() <= bar->minimum();
    const bool atBottom = bar->value() >= bar->maximum();
    // Scrolling between the edges ends here, so hintsChanged fires only when an edge is reached or
    // left.
    if (atTop == m_atTop && atBottom == m_atBottom) return;
    m_atTop = atTop;
    m_atBottom = atBottom;
    m_upArrow->setVisible(!atTop);
    m_downArrow->setVisible(!atBottom);
    placeArrows();
    Q_EMIT hintsChanged();
}

} // namespace zatra
