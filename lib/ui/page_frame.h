#pragma once

#include "ui/page_base.h"

class QLabel;

namespace zatra {

class BackButton;

// A plain page: a top bar with the back control and a centred title, then the
// body, which stays across rebuilds. The frame of the app's own pages until the
// page scaffold lands.
class PageFrame : public PageBase {
    Q_OBJECT
public:
    explicit PageFrame(QWidget *body, QWidget *parent = nullptr);

    QLabel *titleLabel() const { return m_title; }
    BackButton *backButton() const { return m_back; }
    QWidget *body() const { return m_body; }

protected:
    void setTitle(const QString &title);

private:
    QLabel *m_title;
    BackButton *m_back;
    QWidget *m_body;
};

} // namespace zatra
