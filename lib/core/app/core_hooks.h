#pragma once

#include "core/app/hook_slot.h"

#include <QJsonObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace zatra {

// Where core services call into the account, connection and shell folders.
// The app fills these in at start-up; an empty hook does nothing.
class LocaleService;

struct CoreHooks {
    // The view tree's LocaleService; none before the app root exists.
    std::function<LocaleService *()> rootLocaleService;
    // User type of the root context's account service; none without a root context.
    std::function<std::optional<QString>()> rootUserTypeName;
    // Whether the root context's user is signed in; false without a root context.
    std::function<bool()> rootUserSignedIn;
    // The token, name and uid of the root context's user, for templates.
    std::function<std::optional<QStringList>()> rootUserIdentity;
    // The device-logged-out dialog over the root navigator; completes when it closes.
    std::function<QCoro::Task<>()> showDeviceLoggedOut;
    // Signs the root context's user out, leaving the server-side token alone.
    std::function<QCoro::Task<>()> signOutKeepingToken;

    // Steps of applying a server configuration that other folders own.
    std::function<void()> loadMenusFromConfig;
    std::function<QCoro::Task<bool>(QString language)> loadAds;
    std::function<QCoro::Task<>(QString language)> loadRegionNames;
    std::function<QCoro::Task<>()> scheduleConfiguredNotifications;
    // Orders a host list by the last test results.
    std::function<QStringList(QStringList)> sortHostsByResults;
    // Whether the app is in the foreground.
    std::function<bool()> appActive;
    // The tray menu, rebuilt after a language change.
    std::function<QCoro::Task<>()> rebuildTrayMenu;

    HookSlots slots() const;
};

CoreHooks &coreHooks();

} // namespace zatra
