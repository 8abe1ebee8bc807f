#include "ui/status_tile.h"

#include "ui/app_theme.h"
#include "ui/icon_catalog.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace zatra {
namespace {

constexpr int iconSize = 24;
constexpr int padding = 8;

QLabel *lineLabel(const QString &name)
{
    auto *label = new QLabel;
    label->setObjectName(name);
    label->setAlignment(Qt::AlignHCenter);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

StatusTile::StatusTile(int minimumWidth, QWidget *parent)
    : QWidget(parent), m_icon(new QLabel), m_caption(lineLabel(QStringLiteral("caption"))), m_value(lineLabel(QStringLiteral("value"))),
      m_detail(lineLabel(QStringLiteral("detail")))
{
    setMinimumWidth(minimumWidth);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    m_icon->setObjectName(QStringLiteral("icon"));
    m_detail->hide();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(2);
    layout->addWidget(m_icon, 0, Qt::AlignHCenter);
    layout->addWidget(m_caption);
    layout->addWidget(m_value);
    layout->addWidget(m_detail);
}

void StatusTile::setIcon(uint codePoint, const QColor &color) { IconCatalog::setIcon(m_icon, codePoint, iconSize, color); }

void StatusTile::setCaption(const Line &line) { apply(m_caption, line); }

void StatusTile::setValue(const Line &line) { apply(m_value, line); }

void StatusTile::setDetail(const std::optional<Line> &line)
{
    if (line) apply(m_detail, *line);
    m_detail->setVisible(line.has_value());
}

void StatusTile::apply(QLabel *label, const Line &line)
{
    label->setText(line.text);
    label->setFont(appFont(line.pixelSize));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, line.color.value_or(appTheme().textColor));
    label->setPalette(palette);
}

void StatusTile::paintEvent(QPaintEvent *)
{
    const AppTheme &theme = appTheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), theme.tileRadius, theme.tileRadius);
    painter.fillPath(box, theme.tileBackground);
    if (hasFocus()) painter.strokePath(box, QPen(theme.colors.primary, 2));
}

void StatusTile::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT tapped();
}

void StatusTile::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Q_EMIT tapped();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace zatra
