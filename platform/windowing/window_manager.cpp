#include "windowing/window_manager.h"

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

void WindowManager::setTitle(const QString &title)
{
    if (m_window) m_window->window()->setWindowTitle(title);
}

bool WindowManager::isVisible() const { return m_window && m_window->isVisible(); }

qreal WindowManager::devicePixelRatio() const
{
    if (m_window && m_window->screen()) return m_window->screen()->devicePixelRatio();
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

} // namespace platform
