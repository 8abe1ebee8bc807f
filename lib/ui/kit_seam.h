#pragma once

#include "core/hosts/host_retry_options.h"

#include <QString>
#include <QVariant>

class QWidget;

namespace zatra {

// How navigateTo opens a route.
enum class RouteKind {
    // No route it opens: an action, a link, or a route only the app itself goes to.
    none,
    // The root of the stack: always gone to, the whole stack replaced.
    root,
    // Pushed, or replaced or gone to as the navigation asks.
    page,
};

// A name as the route table reads it: an alias becomes its route and extra.
struct RouteTarget {
    // The route's name; any other name as given.
    QString name;
    RouteKind kind = RouteKind::none;
    // The alias's extra, for a navigation that brings none of its own.
    QVariant extra;
};

// The route table and the route operations navigateTo needs, implemented by
// the app's router.
class RouteStack {
public:
    virtual ~RouteStack() = default;
    virtual RouteTarget routeNamed(const QString &name) const = 0;
    // Replaces the whole stack with the named route.
    virtual void goToRoute(const QString &name, const QVariant &extra) = 0;
    virtual void pushRoute(const QString &name, const QVariant &extra) = 0;
    virtual void replaceTopRoute(const QString &name, const QVariant &extra) = 0;
    virtual bool canPopRoute() const = 0;
    virtual void popRoute() = 0;
};

// What the kit asks of the layers above it. lib/app implements it and hands
// it over at start-up; until then kitSeam() does nothing and answers none.
// Main thread.
class KitSeam {
public:
    virtual ~KitSeam() = default;

    // The router of the app root above context, else of the app root.
    virtual RouteStack *routeStackOf(const QWidget *context) = 0;
    // Action names of navigateTo.
    virtual void signOut(QWidget *context) = 0;
    virtual void repairNetwork(QWidget *context) = 0;
    virtual void showNotices(QWidget *context) = 0;
    virtual void showBackupDomain(QWidget *context) = 0;
    // The host buttons of the page scaffold: a visible retry of host discovery.
    virtual void retryHostDiscovery(HostRetryOptions options) = 0;
};

// The seam the app handed over, else the do-nothing default.
KitSeam &kitSeam();
// Hands over the app's seam, not owned; null puts the default back.
void setKitSeam(KitSeam *seam);

class NoKitSeam : public KitSeam {
public:
    RouteStack *routeStackOf(const QWidget *) override { return nullptr; }
    void signOut(QWidget *) override {}
    void repairNetwork(QWidget *) override {}
    void showNotices(QWidget *) override {}
    void showBackupDomain(QWidget *) override {}
    void retryHostDiscovery(HostRetryOptions) override {}
};

} // namespace zatra
