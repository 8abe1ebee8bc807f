/*
 * Lays a fixed-height title bar over a caller's body widget on a white page, and leaves the
 * rebuild and the title's text to subclasses.
 */
#include "ui/page_frame.h"

#include "ui/app_theme.h"
#include "ui/back_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace zatra {

PageFrame::PageFrame(QWidget *body, QWidget *parent)
    : PageBase(parent), m_title(new QLabel), m_back(new BackButton), m_body(body)
{
    // A child widget paints its palette's Window colour only with this set.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    auto *bar = new QWidget;
    // The margins of 4 leave 56 - 8 = 48 of height for the back control and the title.
    bar->setFixedHeight(56);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(4, 4, 4, 4);
    m_title->setFont(appFont(26, QFont::Bold));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(appTheme().colors.primary.name()));
    m_title->setTextFormat(Qt::PlainText);
    // A spacer as wide as the back control keeps the title in the middle.
    auto *balance = new QWidget;
    balance->setFixedSize(m_back->size());
    barLayout->addWidget(m_back);
    barLayout->addWidget(m_title, 1);
    barLayout->addWidget(balance);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    // The stretch gives the body all the height the bar leaves.
    layout->addWidget(body, 1);
}

void PageFrame::setTitle(const QString &title) { m_title->setText(title); }

} // namespace zatra
