/*
 * Builds a row of a bullet and an underlined text that acts as a link. A QLabel has no clicked
 * signal, so the row filters the label's events and opens the link on a left release.
 */
#include "ui/bullet_item.h"

#include "core/app/async.h"
#include "ui/links.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

namespace zatra {
namespace {

QLabel *plainLabel(const QString &text, const std::optional<QColor> &color)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    if (color) {
        // Changes one role in a copy of the label's palette; without a colour the label keeps what
        // it inherits.
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, *color);
        label->setPalette(palette);
    }
    return label;
}

} // namespace

BulletItem::BulletItem(const QString &text, std::optional<QColor> color, QWidget *parent)
    : QWidget(parent), m_link(text), m_text(plainLabel(text, color))
{
    setObjectName(QStringLiteral("bulletItem"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 5, 0, 5);
    row->setSpacing(0);
    QLabel *bullet = plainLabel(QStringLiteral("• "), color);
    QFont underlined = m_text->font();
    underlined.setUnderline(true);
    m_text->setFont(underlined);
    m_text->setWordWrap(true);
    m_text->setCursor(Qt::PointingHandCursor);
    m_text->installEventFilter(this);
    row->addWidget(bullet, 0, Qt::AlignTop);
    row->addWidget(m_text, 1);
}

bool BulletItem::eventFilter(QObject *watched, QEvent *event)
{
    // Other buttons and events pass on to the base class. The link opened is m_link, kept from
    // construction, so changing the text through textLabel() doesn't change the target.
    if (watched == m_text && event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        LinkOptions options;
        options.context = this;
        options.type = QString();
        // An event handler can't wait for the task, so it is detached.
        detach(openLink(m_link, options));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace zatra
