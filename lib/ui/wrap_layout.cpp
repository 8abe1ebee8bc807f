/*
 * Breaks a list of layout items into rows and centres the spare width around them. Measuring and
 * placing share placeRows: heightForWidth runs it without moving anything, and setGeometry runs it
 * again to move the items, so both break rows at the same points. Every size comes from an item's
 * size hint. The layout owns the items in its list until takeAt hands one to the caller.
 */
#include "ui/wrap_layout.h"

#include <QWidget>

#include <algorithm>

namespace zatra {

WrapLayout::WrapLayout(int rowGap, QWidget *parent) : QLayout(parent), m_rowGap(rowGap) { setContentsMargins(0, 0, 0, 0); }

WrapLayout::~WrapLayout()
{
    while (QLayoutItem *item = takeAt(0)) delete item;
}

void WrapLayout::setRowGap(int rowGap)
{
    // The gap changes the height, so sizes cached by parent layouts must be asked for again.
    m_rowGap = rowGap;
    invalidate();
}

void WrapLayout::addItem(QLayoutItem *item) { m_items.append(item); }

// Qt walks a layout until it gets null, so an index past the end must return null and not assert.
QLayoutItem *WrapLayout::itemAt(int index) const { return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr; }

QLayoutItem *WrapLayout::takeAt(int index) { return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr; }

int WrapLayout::heightForWidth(int width) const { return placeRows(QRect(0, 0, width, 0), false); }

QSize WrapLayout::minimumSize() const
{
    // One row of the widest and the tallest item: the height at the width it
    // is given comes from heightForWidth, never from one item per row.
    QSize largest;
    for (const QLayoutItem *item : m_items) largest = largest.expandedTo(item->sizeHint());
    const QMargins margins = contentsMargins();
    return largest.grownBy(margins);
}

QSize WrapLayout::sizeHint() const { return minimumSize(); }

void WrapLayout::setGeometry(const QRect &rect)
{
    // The base class stores the rectangle that geometry() reports.
    QLayout::setGeometry(rect);
    placeRows(rect, true);
}

int WrapLayout::placeRows(const QRect &rect, bool place) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    int top = area.top();
    // Tracks the lowest edge of the rows so far, since with a negative gap a later row can end
    // higher than an earlier one.
    int bottom = area.top();
    for (int first = 0; first < m_items.size();) {
        // A row takes items while they fit; it always takes one.
        int last = first;
        int used = m_items.at(first)->sizeHint().width();
        int rowHeight = m_items.at(first)->sizeHint().height();
        while (last + 1 < m_items.size() && used + m_items.at(last + 1)->sizeHint().width() <= area.width()) {
            ++last;
            used += m_items.at(last)->sizeHint().width();
            rowHeight = std::max(rowHeight, m_items.at(last)->sizeHint().height());
        }
        if (place) {
            // A row of n items has n + 1 spaces: two items of 30 in a width of 100 leave 40, so
            // each space is 40 / 3 = 13 and the items start at 13 and 56. An item wider than the
            // area gets a gap of 0.
            const int gap = std::max(0, area.width() - used) / (last - first + 2);
            int x = area.left() + gap;
            for (int i = first; i <= last; ++i) {
                const QSize size = m_items.at(i)->sizeHint();
                m_items.at(i)->setGeometry(QRect(QPoint(x, top), size));
                x += size.width() + gap;
            }
        }
        bottom = std::max(bottom, top + rowHeight);
        top += rowHeight + m_rowGap;
        first = last + 1;
    }
    // Measured from the outer top, so the top margin is already counted and only the bottom one is
    // added.
    return std::max(0, bottom - rect.top() + contentsMargins().bottom());
}

void clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        // A plain layout item does not own its widget, so deleting it here leaves the widget alive
        // for its deferred deletion.
        delete item;
    }
}

} // namespace zatra
