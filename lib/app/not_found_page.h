#pragma once

#include "ui/page_frame.h"

class QPushButton;

namespace zatra {

// The page for locations that match no route; its button goes home.
class NotFoundPage : public PageFrame {
    Q_OBJECT
public:
    explicit NotFoundPage(QWidget *parent = nullptr);

    QPushButton *homeButton() const { return m_home; }

private:
    QPushButton *m_home;
};

} // namespace zatra
