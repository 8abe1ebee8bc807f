#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace platform {

// One entry of the tray's menu as the app hands it over.
struct TrayMenuItem {
    // Matches a click to the item of the app's current menu.
    QString key;
    QString label;
    bool disabled = false;
    bool separator = false;
};

// Hears the tray icon's mouse events and menu clicks. Main thread.
class TrayListener {
public:
    virtual ~TrayListener() = default;
    virtual void onTrayIconMouseDown() {}
    virtual void onTrayIconMouseUp() {}
    virtual void onTrayIconRightMouseDown() {}
    virtual void onTrayIconRightMouseUp() {}
    virtual void onTrayMenuItemClick(const TrayMenuItem &item) {}
};

// The icon in the desktop's tray (a StatusNotifierItem or an XEmbed icon,
// whichever the desktop offers) with the app's menu. The menu is not given
// to the desktop: a right click reaches the listeners, which pop it up, so
// both kinds of tray behave alike. Without a tray the icon and menu are kept
// and appear once a tray does. Main thread.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(QObject *parent = nullptr);
    ~TrayIcon() override;

    // Whether the desktop has a tray right now.
    static bool available();

    // The image file at path; a template image would follow the desktop's
    // colours, which this platform does not do, so the flag changes nothing.
    // Completes at once; a file that cannot be read leaves an empty icon.
    QCoro::Task<> setIcon(QString path, bool isTemplate = false);
    // Replaces the whole menu.
    QCoro::Task<> setContextMenu(QList<TrayMenuItem> items);
    // Shows the menu at the pointer; nothing while it is open.
    QCoro::Task<> popUpContextMenu();

    void addListener(TrayListener *listener);
    void removeListener(TrayListener *listener);
    bool hasListeners() const { return !m_listeners.isEmpty(); }

    QIcon icon() const;
    // The menu as last handed over (its actions in order).
    QMenu *menu() const { return m_menu; }
    // The icon the desktop shows; its activations are the mouse events.
    QSystemTrayIcon *systemIcon() const { return m_icon; }

private:
    void onActivated(int reason);
    void onTriggered(const TrayMenuItem &item);

    QSystemTrayIcon *m_icon;
    QMenu *m_menu;
    QList<TrayListener *> m_listeners;
};

} // namespace platform
