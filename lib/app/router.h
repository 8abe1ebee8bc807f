#pragma once

#include "app/app_router.h"
#include "ui/kit_seam.h"
#include "ui/navigator.h"

#include <QObject>
#include <QPointer>

namespace zatra {

// Turns locations into pages of the root navigator: every route of the route
// table, the start-up hold, the sign-in redirects and the not-found page.
class Router : public QObject, public RouteStack {
    Q_OBJECT
public:
    explicit Router(Navigator *navigator, QObject *parent = nullptr);

    // The router of the app root that holds context, else of the app root.
    static Router *of(const QWidget *context);

    // The pages a location leads to, after every redirect.
    struct Resolution {
        QList<PagePlan> pages;
        bool found = false;
        QString location;
    };
    Resolution resolve(const QString &location, const QVariant &extra, NavigationOptions options = {}) const;

    // Replaces the whole stack with the location's pages.
    void go(const QString &location, const QVariant &extra = {}, NavigationOptions options = {});
    void goNamed(const QString &name, const QVariant &extra = {}, NavigationOptions options = {});
    // Pushes the location's own page; the result comes when it is popped.
    QCoro::Task<QVariant> push(const QString &location, const QVariant &extra = {});
    QCoro::Task<QVariant> pushNamed(const QString &name, const QVariant &extra = {});
    void replaceNamed(const QString &name, const QVariant &extra = {});
    bool canPop() const;
    void pop(const QVariant &result = {});
    // The full path pattern of the current route; empty on the not-found page.
    QString currentPathPattern() const;

    Navigator *navigator() const { return m_navigator; }

    // The kit's route table and route operations.
    RouteTarget routeNamed(const QString &name) const override { return AppRouter::routeNamed(name); }
    void goToRoute(const QString &name, const QVariant &extra) override { goNamed(name, extra); }
    void pushRoute(const QString &name, const QVariant &extra) override;
    void replaceTopRoute(const QString &name, const QVariant &extra) override { replaceNamed(name, extra); }
    bool canPopRoute() const override { return canPop(); }
    void popRoute() override { pop(); }

private:
    QString locationOfName(const QString &name) const;
    bool holdsInit() const;
    static bool isInit(const PagePlan &page);

    QPointer<Navigator> m_navigator;
};

} // namespace zatra
