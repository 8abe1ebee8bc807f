#pragma once

#include "ui/page_scaffold.h"

#include <QList>

namespace zatra {

class WrapLayout;

// The cells of the contact page from the contact menu as it stands, then
// three empty cells of the same width so a short last row keeps to the
// columns; a tap navigates from the root context, pushing a page.
QList<QWidget *> contactMenuCells(QWidget *context);

// The page of route "contact": the contact menu as a grid of large icon cells.
// Rebuilds when the account or the language changes.
class ContactPage : public PageScaffold {
    Q_OBJECT
public:
    explicit ContactPage(QWidget *parent = nullptr);

protected:
    void rebuildPage() override;

private:
    ContactPage(QWidget *grid, QWidget *parent);

    WrapLayout *m_cells;
};

} // namespace zatra
