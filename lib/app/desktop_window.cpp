/*
 * Joins the app's window to its tray icon, looking both plugins up at each use because either may
 * be missing. Tray events go to the listener, which starts the window's coroutines or runs the
 * action kept in the current menu. Showing and hiding end in a menu rebuild, and so does a
 * visibility change from outside, which also times the release of memory. The free functions at
 * the end forward to the instance that the constructor registered, so setUpDesktopWindow has to
 * come first for them to have an effect.
 */
#include "app/desktop_window.h"

#include "app/app_root.h"
#include "app/hidden_memory.h"
#include "connection/node_service.h"
#include "connection/tunnel_service.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "core/app/root_context.h"
#include "core/app/service_locator.h"
#include "core/l10n/locale_service.h"
#include "engine/engine.h"
#include "engine/plugin_keys.h"
#include "ui/alias_assets.h"
#include "ui/view_services.h"
#include "ui/view_visibility.h"
#include "windowing/window_manager.h"

#include <QApplication>
#include <QShortcut>
#include <QTimer>

namespace zatra {
namespace {

const QString appIconPrefix = QStringLiteral("assets/images/alias/{{source}}/app_icon");

// A QPointer, so it turns null by itself when the window object is destroyed, and the free
// functions then do nothing.
QPointer<DesktopWindow> &current()
{
    static QPointer<DesktopWindow> window;
    return window;
}

platform::TrayIcon *tray() { return engine::Engine::instance().registry().published<platform::TrayIcon>(engine::plugin_keys::tray); }

platform::WindowManager *windowManager()
{
    return engine::Engine::instance().registry().published<platform::WindowManager>(engine::plugin_keys::windowManager);
}

// A tunnel service that is not ready yet counts as not connected; asking here does not create it.
bool connected()
{
    const auto tunnel = locator().getIfReady<TunnelService>();
    return tunnel && tunnel->isConnected();
}

// Without a tray nothing could bring a hidden window back, so closing minimises.
QCoro::Task<> minimizeWindow()
{
    QPointer<platform::WindowManager> manager(windowManager());
    if (manager) co_await manager->minimize();
    co_await rebuildTrayMenu();
}

} // namespace

void TrayWindowListener::onTrayIconMouseDown() { detach(m_window.showWindow()); }

void TrayWindowListener::onTrayIconRightMouseDown()
{
    if (platform::TrayIcon *icon = tray()) detach(icon->popUpContextMenu());
}

void TrayWindowListener::onTrayMenuItemClick(const platform::TrayMenuItem &item)
{
    // The key is looked up in the window's own menu, not in what the tray holds, so setMenu has to
    // keep the two alike.
    const TrayMenuItem *chosen = trayItemWithKey(m_window.currentMenu(), item.key);
    // The item's action may hand over a new menu; run a copy.
    const std::function<void()> action = chosen ? chosen->action : nullptr;
    if (action) action();
}

DesktopWindow::DesktopWindow(EndProcess endProcess, QObject *parent)
    : QObject(parent), m_endProcess(std::move(endProcess)), m_listener(*this)
{
    if (!m_endProcess) m_endProcess = [](int code) { engine::Engine::instance().exit(code); };
    current() = this;
    // One shot: every hiding starts the full 30 s again, and coming back into sight stops the
    // count. A window hidden for 10 s therefore keeps its code pages.
    m_codePagesTimer.setSingleShot(true);
    m_codePagesTimer.setInterval(codePagesDelayMs);
    connect(&m_codePagesTimer, &QTimer::timeout, this, [] {
        if (!ViewVisibility::instance().isVisible()) releaseHiddenCodePages();
    });
}

DesktopWindow::~DesktopWindow()
{
    // The listener is a member of this object, so the tray must let go of its pointer before the
    // member is destroyed.
    if (platform::TrayIcon *icon = tray()) icon->removeListener(&m_listener);
}

DesktopWindow *DesktopWindow::instance() { return current(); }

// The actions are stored in menus and may be run after this object is gone, so each one tests the
// QPointer at the click, not when it is made. The order of the returned list is show, hide, quit
// and has to match the fields of TrayMenuActions.
TrayMenuActions DesktopWindow::actions()
{
    QPointer<DesktopWindow> self(this);
    const auto run = [self](QCoro::Task<> (DesktopWindow::*operation)()) {
        return [self, operation] {
            if (self) detach((self->*operation)());
        };
    };
    return {run(&DesktopWindow::showWindow), run(&DesktopWindow::hideWindow), run(&DesktopWindow::quitApp)};
}

void DesktopWindow::setMenu(TrayMenu menu)
{
    // Stored before it is handed over, so that a click on the new menu finds its key in m_menu.
    m_menu = std::move(menu);
    if (platform::TrayIcon *icon = tray()) detach(icon->setContextMenu(trayItemsOf(m_menu)));
}

QCoro::Task<> DesktopWindow::setUpTray()
{
    detach(updateTrayIcon());
    // The first menu needs no view tree, unlike rebuildTrayMenu, which returns without a root
    // context.
    setMenu(firstTrayMenu(actions()));
    // Added only while the tray has no listener, so a second set-up does not make one click run
    // its action twice.
    if (platform::TrayIcon *icon = tray(); icon && !icon->hasListeners()) icon->addListener(&m_listener);
    watchWindow(windowManager());
    co_return;
}

void DesktopWindow::watchWindow(platform::WindowManager *manager)
{
    QWidget *window = manager ? manager->window() : nullptr;
    // A second call for the same window stops here; otherwise its signals would be connected again
    // and one close request would be handled twice.
    if (!window || m_watchedWindow == window) return;
    m_watchedWindow = window;
    // Leaves the decision about closing to onCloseRequested, which hides or minimises the window
    // instead of ending the app.
    manager->setPreventClose(true);
    connect(manager, &platform::WindowManager::closeRequested, this, &DesktopWindow::onCloseRequested);
    // Ctrl+Q by name: the standard quit keys are empty on some desktops.
    auto *quitKeys = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), window);
    connect(quitKeys, &QShortcut::activated, this, [this] { detach(quitApp()); });
    // The shortcut belongs to the window and dies with it. This covers the other order, when the
    // DesktopWindow goes first and the window lives on.
    connect(this, &QObject::destroyed, quitKeys, &QObject::deleteLater);
    // Whoever shows or hides the window (the desktop, a second launch), the menu follows.
    ViewVisibility::instance().watchWindow(window);
    connect(&ViewVisibility::instance(), &ViewVisibility::visibilityChanged, this, [this](bool visible) {
        detach(rebuildTrayMenu());
        // After the turn that hid it, once nothing paints any more.
        if (!visible)
            QTimer::singleShot(0, this, [] {
                // Asked again because the window may be back in sight by the time the queued call
                // runs.
                if (!ViewVisibility::instance().isVisible()) releaseHiddenMemory();
            });
        if (visible) m_codePagesTimer.stop();
        else m_codePagesTimer.start();
    });
}

void DesktopWindow::onCloseRequested()
{
    if (platform::TrayIcon::available()) detach(hideWindow());
    else detach(minimizeWindow());
}

QCoro::Task<> DesktopWindow::rebuildTrayMenu()
{
    QWidget *context = rootContext();
    if (!context) co_return;
    platform::WindowManager *manager = windowManager();
    const LocaleService &locale = AppRoot::locale(context);
    TrayMenuState state;
    state.connected = connected();
    // Without a window manager the window counts as not visible.
    state.windowVisible = manager && manager->isVisible();
    // The region is looked up only while connected; without a node service regionName keeps its
    // default.
    if (state.connected)
        if (const NodeService *nodes = viewService<NodeService>(context)) state.regionName = trayRegionName(*nodes, locale);
    setMenu(trayMenu(locale, state, actions()));
}

QCoro::Task<> DesktopWindow::updateTrayIcon()
{
    // While connected this gives a name ending in app_icon_check.png, otherwise app_icon.png. The
    // state is read before the wait, and nothing after it uses this object, which may be gone by
    // then.
    const QString iconTemplate = appIconPrefix + (connected() ? QStringLiteral("_check") : QString()) + QStringLiteral(".png");
    const QString path = co_await resolveAliasAsset(iconTemplate);
    // Shown in its own colours, not as a template image.
    if (platform::TrayIcon *icon = tray()) detach(icon->setIcon(assetFilePath(path).value_or(QString()), false));
}

QCoro::Task<> DesktopWindow::showWindow()
{
    QPointer<DesktopWindow> self(this);
    QPointer<platform::WindowManager> manager(windowManager());
    // Restored before it is shown. The manager is tested again afterwards, since the plugin may go
    // away while the restore is awaited.
    if (manager && manager->isMinimized()) co_await manager->restore();
    if (manager) co_await manager->show();
    if (self) co_await self->rebuildTrayMenu();
}

// The menu is rebuilt after the hide has ended, so that it reads the window's new visibility.
QCoro::Task<> DesktopWindow::hideWindow()
{
    QPointer<DesktopWindow> self(this);
    QPointer<platform::WindowManager> manager(windowManager());
    if (manager) co_await manager->hide();
    if (self) co_await self->rebuildTrayMenu();
}

QCoro::Task<> DesktopWindow::quitApp()
{
    // The flag is raised before the first wait and never lowered, so a second Ctrl+Q during a slow
    // disconnect returns here at once.
    if (m_quitting) co_return;
    m_quitting = true;
    // Copied: the process ends even when this object is gone meanwhile.
    const EndProcess endProcess = m_endProcess;
    // The tunnel goes first, while the process can still wait for it. When the limit passes,
    // quitting goes on without the answer.
    if (const auto tunnel = locator().getIfReady<TunnelService>()) co_await waitAtMost(tunnel->disconnect(), quitWaitLimitMs);
    // Closing the root view: the window goes before the process does.
    QPointer<platform::WindowManager> manager(windowManager());
    if (manager) co_await manager->hide();
    endProcess(0);
}

// The free functions look the instance up at each call, so callers need no pointer to the window
// and may call before start-up.
QCoro::Task<> rebuildTrayMenu()
{
    if (DesktopWindow *window = DesktopWindow::instance()) co_await window->rebuildTrayMenu();
}

QCoro::Task<> updateTrayIcon()
{
    if (DesktopWindow *window = DesktopWindow::instance()) co_await window->updateTrayIcon();
}

QCoro::Task<> showWindow()
{
    if (DesktopWindow *window = DesktopWindow::instance()) co_await window->showWindow();
}

QCoro::Task<> hideWindow()
{
    if (DesktopWindow *window = DesktopWindow::instance()) co_await window->hideWindow();
}

QCoro::Task<> quitApp()
{
    if (DesktopWindow *window = DesktopWindow::instance()) co_await window->quitApp();
}

QCoro::Task<> setUpDesktopWindow()
{
    // The application object owns the new window. The constructor enters it in current(), which
    // the next line relies on.
    if (!DesktopWindow::instance()) new DesktopWindow({}, qApp);
    co_await DesktopWindow::instance()->setUpTray();
}

} // namespace zatra
