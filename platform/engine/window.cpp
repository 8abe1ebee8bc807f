/*
 * Shows one replaceable content view, laid out without margins to fill the window.
 */
#include "engine/window.h"

#include <QVBoxLayout>

namespace engine {

Window::Window(const QRect &contentRect, QWidget *parent) : QWidget(parent), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    setGeometry(contentRect);
}

void Window::setContentViewController(QWidget *controller)
{
    // removeWidget only ends the layout's hold: the old view stays a child of this window and is
    // not deleted.
    if (m_content) m_layout->removeWidget(m_content);
    m_content = controller;
    if (controller) m_layout->addWidget(controller);
}

void Window::setFrame(const QRect &frame, bool display)
{
    setGeometry(frame);
    if (display) update();
}

} // namespace engine
