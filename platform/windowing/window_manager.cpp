/*
 * Applies window operations to one QWidget held in a QPointer, which turns null once the widget is
 * destroyed. The coroutine methods await nothing and go through requireWindow, whose exception
 * reaches the caller through the returned task. The plain methods test the pointer themselves and
 * fall back to doing nothing, false or a default.
 */
#include "windowing/window_manager.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

#include <stdexcept>

namespace platform {

WindowManager::WindowManager(QWidget *window, QObject *parent) : QObject(parent), m_window(window) {}

QWidget *WindowManager::requireWindow() const
{
    if (!m_window) throw std::runtime_error("the main window is gone");
    return m_window;
}

QCoro::Task<> WindowManager::ensureInitialized()
{
    requireWindow();
    co_return;
}

QCoro::Task<> WindowManager::setBounds(QSize size, qreal)
{
    QWidget *window = requireWindow();
    window->resize(size);
    co_return;
}

QCoro::Task<> WindowManager::setMinimumSize(QSize size, qreal)
{
    requireWindow()->setMinimumSize(size);
    co_return;
}

QCoro::Task<> WindowManager::setMaximumSize(QSize size, qreal)
{
    requireWindow()->setMaximumSize(size);
    co_return;
}

QCoro::Task<> WindowManager::show()
{
    QWidget *window = requireWindow();
    window->show();
    window->raise();
    window->activateWindow();
    co_return;
}

QCoro::Task<> WindowManager::hide()
{
    requireWindow()->hide();
    co_return;
}

QCoro::Task<> WindowManager::minimize()
{
    requireWindow()->showMinimized();
    co_return;
}

QCoro::Task<> WindowManager::restore()
{
    QWidget *window = requireWindow();
    // Clears the minimised bit alone: a window both minimised and maximised comes back maximised.
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    co_return;
}

bool WindowManager::isMinimized() const { return m_window && m_window->isMinimized(); }

void WindowManager::setPreventClose(bool prevent)
{
    // Skipping an unchanged value keeps one install matched by one remove.
    if (prevent == m_preventClose || !m_window) return;
    m_preventClose = prevent;
    if (prevent) m_window->installEventFilter(this);
    else m_window->removeEventFilter(this);
}

bool WindowManager::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true keeps the event from the widget, so its own close handling does not run;
    // ignore() tells the sender of the event that the close was declined.
    if (m_preventClose && watched == m_window && event->type() == QEvent::Close) {
        event->ignore();
        Q_EMIT closeRequested();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void WindowManager::setTitle(const QString &title)
{
    if (m_window) m_window->window()->setWindowTitle(title);
}

bool WindowManager::isVisible() const { return m_window && m_window->isVisible(); }

qreal WindowManager::devicePixelRatio() const
{
    // Falls back from the window's screen to the primary one, then to 1.0.
    if (m_window && m_window->screen()) return m_window->screen()->devicePixelRatio();
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

} // namespace platform
