/*
 * Wraps the system tray icon and a menu of the app's own, and passes presses and menu clicks on to
 * registered listeners. A right press only reaches the listeners; one of them has to call
 * popUpContextMenu for the menu to open. The setters do their work without suspending.
 */
#include "tray/tray_icon.h"

#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

namespace platform {

// The menu gets no parent, since a QMenu takes only a widget as one, so the destructor deletes it.
// The icon is a child of this object and goes with it.
TrayIcon::TrayIcon(QObject *parent) : QObject(parent), m_icon(new QSystemTrayIcon(this)), m_menu(new QMenu)
{
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) { onActivated(reason); });
}

TrayIcon::~TrayIcon() { delete m_menu; }

bool TrayIcon::available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

QCoro::Task<> TrayIcon::setIcon(QString path, bool)
{
    m_icon->setIcon(QIcon(path));
    // Shown once it has an image: an icon without one is an empty slot in the tray.
    if (!m_icon->icon().isNull()) m_icon->show();
    co_return;
}

QCoro::Task<> TrayIcon::setContextMenu(QList<TrayMenuItem> items)
{
    // Deletes the old actions together with their connections, so a click cannot deliver an item
    // of an earlier menu.
    m_menu->clear();
    for (const TrayMenuItem &item : items) {
        if (item.separator) {
            m_menu->addSeparator();
            continue;
        }
        QAction *action = m_menu->addAction(item.label);
        action->setEnabled(!item.disabled);
        // The item is captured by copy because the list is gone by the time of a click.
        connect(action, &QAction::triggered, this, [this, item] { onTriggered(item); });
    }
    co_return;
}

QCoro::Task<> TrayIcon::popUpContextMenu()
{
    if (!m_menu->isVisible()) m_menu->popup(QCursor::pos());
    co_return;
}

void TrayIcon::addListener(TrayListener *listener)
{
    if (listener && !m_listeners.contains(listener)) m_listeners.append(listener);
}

void TrayIcon::removeListener(TrayListener *listener) { m_listeners.removeAll(listener); }

QIcon TrayIcon::icon() const { return m_icon->icon(); }

void TrayIcon::onActivated(int reason)
{
    // The desktop reports presses only; there are no release events to pass on.
    const QList<TrayListener *> listeners = m_listeners;
    // Runs over a copy, so a listener may add or remove listeners from its callback. One removed
    // during the round is still called in it and must live until the round ends.
    for (TrayListener *listener : listeners) {
        // Other reasons, such as a double or middle click, reach no listener.
        if (reason == QSystemTrayIcon::Trigger) listener->onTrayIconMouseDown();
        else if (reason == QSystemTrayIcon::Context) listener->onTrayIconRightMouseDown();
    }
}

void TrayIcon::onTriggered(const TrayMenuItem &item)
{
    const QList<TrayListener *> listeners = m_listeners;
    for (TrayListener *listener : listeners) listener->onTrayMenuItemClick(item);
}

} // namespace platform
