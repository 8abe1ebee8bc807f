#pragma once

#include <QWidget>

class QLabel;

namespace zatra {

class BackButton;

// A plain page: a top bar with the back control and a centred title, then the
// body. The frame of the shell's own pages until the page scaffold lands.
class PageFrame : public QWidget {
    Q_OBJECT
public:
    PageFrame(const QString &title, QWidget *body, QWidget *parent = nullptr);

    QLabel *titleLabel() const { return m_title; }
    BackButton *backButton() const { return m_back; }
    QWidget *body() const { return m_body; }

private:
    QLabel *m_title;
    BackButton *m_back;
    QWidget *m_body;
};

} // namespace zatra
