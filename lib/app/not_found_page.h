#pragma once

#include "ui/page_scaffold.h"

class QLabel;
class QPushButton;

namespace zatra {

// The page for locations that match no route; its button goes home.
class NotFoundPage : public PageScaffold {
    Q_OBJECT
public:
    explicit NotFoundPage(QWidget *parent = nullptr);

    QPushButton *homeButton() const { return m_home; }

protected:
    void rebuildPage() override;

private:
    NotFoundPage(QLabel *text, QPushButton *home, QWidget *parent);

    QLabel *m_text;
    QPushButton *m_home;
};

} // namespace zatra
