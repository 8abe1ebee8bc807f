#pragma once

#include "core/app/hook_slot.h"
#include "core/hosts/host_retry_options.h"

#include <QString>
#include <QVariant>

#include <functional>

class QWidget;

namespace zatra {

class RouteStack;

// Where the kit reaches the layers above it; the app fills these at start-up
// and an empty hook does nothing.
struct UiHooks {
    // The router of the app root above context, else of the app root.
    std::function<RouteStack *(const QWidget *context)> routeStackOf;
    // Action names of navigateTo.
    std::function<void(QWidget *context)> signOut;
    std::function<void(QWidget *context)> repairNetwork;
    std::function<void(QWidget *context)> showNotices;
    std::function<void(QWidget *context)> showBackupDomain;
    // The host buttons of the page scaffold.
    std::function<void(HostRetryOptions options)> retryHostDiscovery;
    // The configured link of a contact route name, else the name itself.
    std::function<QString(const QString &route)> contactRouteLink;

    HookSlots slots() const;
};

UiHooks &uiHooks();

// The route operations navigateTo needs, implemented by the app's router.
class RouteStack {
public:
    virtual ~RouteStack() = default;
    // Replaces the whole stack with the named route.
    virtual void goToRoute(const QString &name, const QVariant &extra) = 0;
    virtual void pushRoute(const QString &name, const QVariant &extra) = 0;
    virtual void replaceTopRoute(const QString &name, const QVariant &extra) = 0;
    virtual bool canPopRoute() const = 0;
    virtual void popRoute() = 0;
};

} // namespace zatra
