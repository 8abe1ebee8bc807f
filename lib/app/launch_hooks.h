#pragma once

#include "core/app/hook_slot.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QWidget;

namespace zatra {

// Where the launch calls parts that are built later: local notifications
// and plan periods (ads go through contentHooks()). An empty hook does nothing.
struct LaunchHooks {
    // Starts the local-notification service (its click handler included);
    // true when it is ready, false or none otherwise.
    std::function<QCoro::Task<std::optional<bool>>()> initNotifications;
    std::function<void()> loadTimeZones;
    // Whether the system lets the app show notifications; none without the
    // system's part of the service or when it cannot tell.
    std::function<QCoro::Task<std::optional<bool>>()> notificationsAllowed;
    // Completes when the dialog closes.
    std::function<QCoro::Task<>(QWidget *context)> showNotificationPermissionDialog;
    // Loads the user's plan periods for the token.
    std::function<QCoro::Task<>(QString token)> loadAccesses;

    HookSlots slots() const;
};

LaunchHooks &launchHooks();

} // namespace zatra
