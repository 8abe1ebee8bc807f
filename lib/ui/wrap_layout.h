#pragma once

#include <QLayout>
#include <QList>

namespace zatra {

// Places its items left to right in rows that wrap at the width, each row's
// items spread evenly across it (equal space before, between and after them),
// rows from the top and rowGap apart (a gap below 0 lets rows overlap).
// Items take their size hints.
class WrapLayout : public QLayout {
public:
    explicit WrapLayout(int rowGap, QWidget *parent = nullptr);
    ~WrapLayout() override;

    void setRowGap(int rowGap);

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;

private:
    // The height the rows take at that width; places the items when asked to.
    int placeRows(const QRect &rect, bool place) const;

    QList<QLayoutItem *> m_items;
    int m_rowGap;
};

// Takes every item out of the layout; their widgets hide at once and are
// deleted on the next turn, so one that is handling an event may finish.
void clearLayout(QLayout *layout);

} // namespace zatra
