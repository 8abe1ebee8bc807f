/*
 * Makes the notification service on the first call of initNotifications, with the app's icon and
 * clock, and keeps it in one shared QPointer slot. Each call then initialises the service with a
 * handler that shows the window before it passes the click on.
 */
#include "app/app_notifications.h"

#include "app/desktop_window.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "notifications/desktop_notifications.h"
#include "shell/notification_service.h"
#include "ui/alias_assets.h"

#include <QApplication>

namespace zatra {
namespace {

// A click brings the window forward as the tray icon does, then opens the link.
QCoro::Task<> showWindowThenOpen(NotificationClick click)
{
    co_await showWindow();
    if (const QPointer<NotificationService> service = appNotifications()) co_await service->onNotificationClick(click);
}

} // namespace

// Returned by reference so that initNotifications can fill the slot. The service is a child of
// qApp, and the pointer turns null when it is destroyed.
QPointer<NotificationService> &appNotifications()
{
    static QPointer<NotificationService> service;
    return service;
}

QCoro::Task<std::optional<bool>> initNotifications()
{
    if (!appNotifications()) {
        const QString iconTemplate = QStringLiteral("assets/images/alias/{{source}}/app_icon.png");
        const QString icon = co_await resolveAliasAsset(iconTemplate);
        const platform::NotificationSender sender{QStringLiteral("Zatra"), assetFilePath(icon).value_or(QString()),
                                                  QStringLiteral("zatra")};
        auto *scheduler = new platform::NotificationScheduler(new platform::DesktopNotifications(sender), &AppClock::now);
        // Asked again because another call may have made the service while this one waited for the
        // icon. The first one stays, and the scheduler made here is deleted.
        if (!appNotifications()) appNotifications() = new NotificationService(scheduler, qApp);
        else delete scheduler;
    }
    co_return appNotifications()->initialise([](const NotificationClick &click) { detach(showWindowThenOpen(click)); });
}

} // namespace zatra
