#pragma once

#include "app/tray_menu.h"
#include "tray/tray_icon.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <functional>

namespace platform {
class WindowManager;
}

namespace zatra {

class DesktopWindow;

// The tray's one listener: a press on the icon shows the window, a right
// press pops up the menu, a menu click runs the item of the current menu
// with the clicked key (nothing when none has it). Releases do nothing.
class TrayWindowListener : public platform::TrayListener {
public:
    explicit TrayWindowListener(DesktopWindow &window) : m_window(window) {}

    void onTrayIconMouseDown() override;
    void onTrayIconRightMouseDown() override;
    void onTrayMenuItemClick(const platform::TrayMenuItem &item) override;

private:
    DesktopWindow &m_window;
};

// The app's window and its tray icon: the icon shows whether the tunnel is
// connected, the menu shows the status with the region, shows or hides the
// window and quits, which switches the tunnel off first. The tray and the
// window manager are the engine's plugins; without one of them its part does
// nothing. Where the desktop has no tray, closing the window minimises it;
// Ctrl+Q quits either way. One per process, made at start-up. Main thread.
class DesktopWindow : public QObject {
    Q_OBJECT
public:
    // How quitting ends the process (the engine's exit by default).
    using EndProcess = std::function<void(int code)>;
    explicit DesktopWindow(EndProcess endProcess = {}, QObject *parent = nullptr);
    ~DesktopWindow() override;

    // The one made last and still alive; none before start-up.
    static DesktopWindow *instance();

    // Start-up: the icon, the first menu and the listener, once; the
    // window's close and quit keys, and rebuilds whenever the window comes
    // into sight or leaves it.
    QCoro::Task<> setUpTray();
    // The menu of the current language, connection and window, handed to
    // the tray; nothing (the last menu stays) before the view tree exists.
    QCoro::Task<> rebuildTrayMenu();
    // The app icon, with its check variant while connected.
    QCoro::Task<> updateTrayIcon();
    // Restores a minimised window, shows it, then rebuilds the menu.
    QCoro::Task<> showWindow();
    QCoro::Task<> hideWindow();
    // Switches the tunnel off and waits for it (at most quitWaitLimitMs),
    // hides the window and ends the process with code 0. A quit while one
    // runs does nothing.
    QCoro::Task<> quitApp();

    const TrayMenu &currentMenu() const { return m_menu; }
    TrayWindowListener &listener() { return m_listener; }

    // The disconnect's worst ordinary case: the host's 5 s answer to "off",
    // then 30 polls of 500 ms. A helper that never answers ends no later.
    static constexpr qint64 quitWaitLimitMs = 20000;
    // How long the window stays hidden before its code pages go: a window
    // hidden for a moment keeps them, as showing it again would fault them
    // back in (about 200 faults, some 50 ms of CPU, measured).
    static constexpr int codePagesDelayMs = 30000;

private:
    TrayMenuActions actions();
    void setMenu(TrayMenu menu);
    void onCloseRequested();
    void watchWindow(platform::WindowManager *manager);

    EndProcess m_endProcess;
    TrayWindowListener m_listener;
    TrayMenu m_menu;
    bool m_quitting = false;
    QPointer<QObject> m_watchedWindow;
    QTimer m_codePagesTimer;
};

// The operations of the one DesktopWindow; each does nothing without one.
QCoro::Task<> rebuildTrayMenu();
QCoro::Task<> updateTrayIcon();
QCoro::Task<> showWindow();
QCoro::Task<> hideWindow();
QCoro::Task<> quitApp();
// Makes the DesktopWindow when there is none and sets up its tray (a start-up step of core's seam).
QCoro::Task<> setUpDesktopWindow();

} // namespace zatra
