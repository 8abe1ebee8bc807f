/*
 * Stacks an icon and three text lines in a tappable tile. The constructor creates the labels empty
 * and hands them to the layout, which makes them children of the tile; the setters fill them
 * later, the text lines through the shared apply.
 */
#include "ui/status_tile.h"

#include "ui/app_theme.h"
#include "ui/icon_catalog.h"

#include <QLabel>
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
    : TapTile(parent), m_icon(new QLabel), m_caption(lineLabel(QStringLiteral("caption"))), m_value(lineLabel(QStringLiteral("value"))),
      m_detail(lineLabel(QStringLiteral("detail")))
{
    setMinimumWidth(minimumWidth);
    m_icon->setObjectName(QStringLiteral("icon"));
    // A hidden label takes no room in the layout, so the tile stays compact until setDetail gets a
    // line.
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
    // The text is set before the label shows, so an earlier detail does not reappear.
    if (line) apply(m_detail, *line);
    m_detail->setVisible(line.has_value());
}

void StatusTile::apply(QLabel *label, const Line &line)
{
    label->setText(line.text);
    label->setFont(appFont(line.pixelSize));
    QPalette palette = label->palette();
    // The theme's colour is read at this moment; a later theme change reaches the line only
    // through another setter call.
    palette.setColor(QPalette::WindowText, line.color.value_or(appTheme().textColor));
    label->setPalette(palette);
}

} // namespace zatra
