#include "connection/connect_button.h"

#include <QPainter>

namespace zatra {

void SegmentRingPainter::paint(QPainter &, const QSizeF &) const {}

ConnectButton::ConnectButton(QWidget *child, Fields fields, QWidget *parent) : QWidget(parent), m_child(child), m_fields(std::move(fields))
{
    if (m_child) m_child->setParent(this);
}

void ConnectButton::setFields(Fields fields) { m_fields = std::move(fields); }

qreal ConnectButton::angle() const { return 0; }

} // namespace zatra
