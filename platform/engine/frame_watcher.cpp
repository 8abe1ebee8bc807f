#include "engine/frame_watcher.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWindow>

namespace engine {

FrameWatcher::FrameWatcher(QWidget *view, QObject *parent) : QObject(parent), m_view(view)
{
    m_exposed = windowExposed();
    // Paints of any widget inside the view reach the application's filter.
    QCoreApplication::instance()->installEventFilter(this);
}

FrameWatcher::~FrameWatcher()
{
    if (QCoreApplication *app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool FrameWatcher::windowExposed() const
{
    if (!m_view) return false;
    const QWindow *handle = m_view->window()->windowHandle();
    return handle && handle->isExposed();
}

bool FrameWatcher::insideView(QObject *object) const
{
    if (!m_view || !object->isWidgetType()) return false;
    auto *widget = static_cast<QWidget *>(object);
    return widget == m_view || m_view->isAncestorOf(widget);
}

bool FrameWatcher::eventFilter(QObject *watched, QEvent *event)
{
    if (m_presented || m_paintSeen) return false;
    if (!m_view) {
        QCoreApplication::instance()->removeEventFilter(this);
        return false;
    }
    if (event->type() == QEvent::Expose && !m_exposed) {
        // The expose reaches the window's handle, which exists only once the window is shown.
        m_exposed = watched == m_view->window()->windowHandle() && windowExposed();
    } else if (event->type() == QEvent::Paint && insideView(watched) && (m_exposed || windowExposed())) {
        m_exposed = true;
        m_paintSeen = true;
        // Queued: runs once the paint and the flush that follows it have ended.
        QMetaObject::invokeMethod(this, &FrameWatcher::finish, Qt::QueuedConnection);
    }
    return false;
}

void FrameWatcher::finish()
{
    if (m_presented) return;
    m_presented = true;
    QCoreApplication::instance()->removeEventFilter(this);
    Q_EMIT framePresented();
}

} // namespace engine
