#pragma once

#include "engine/completer.h"
#include "ui/kit_seam.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace zatra {

// How a navigation travels, beside its extra.
struct NavigationOptions {
    // Past the start-up hold, as the launch link goes once start-up has ended.
    bool initialized = false;
};

// The state of one navigation as a route sees it.
struct NavigationState {
    QUrl uri;
    QVariant extra;
    QString matchedLocation;
    QString fullPath;
    std::optional<QString> name;
    NavigationOptions options;

    // Path and query, as navigated to.
    QString location() const;
    // The query's parameters as texts; the last of a repeated key wins.
    QVariantMap queryParameters() const;
};

// A route's own redirect: a location, or none for no redirect.
using RouteRedirect = std::function<std::optional<QString>(QWidget *context, const NavigationState &state)>;

struct Route {
    QString path; // absolute at the top level, relative to the parent below it
    std::optional<QString> name;
    std::vector<Route> children;
    // The name the page builder is given (an unnamed route keeps it).
    QString builderName;
    RouteRedirect redirect;
};

struct RouteMatch {
    const Route *route = nullptr;
    QString matchedPath;
    QString fullPath;
};

// The start-up hold and the link to open after it. Owned by the service
// locator; main thread only.
struct RouterState {
    engine::Completer<> initCompleter;
    QUrl initialAppLink{QStringLiteral("/")};
};

// The route table and the start-up hold. Statics only.
class AppRouter {
public:
    AppRouter() = delete;

    static const std::vector<Route> &routeTable();
    // Completed once by the launch sequence; until then every navigation is held on "/init".
    static engine::Completer<> &initCompleter();
    // The link to open when start-up ends: "/" until the launch link replaces it.
    static QUrl initialAppLink();
    static void setInitialAppLink(const QUrl &link);

    static Route makeRoute(const QString &name, std::vector<Route> children = {}, const QString &prefix = {},
                           const std::optional<QString> &path = std::nullopt, bool unnamed = false);
    static std::optional<QString> initRedirect(const NavigationState &state);
    // Empty for a name without a redirect of its own.
    static RouteRedirect routeRedirect(const QString &name);

    // The routes from the top to the one whose full path is path; empty when none matches.
    static QList<RouteMatch> match(const QString &path);
    static std::optional<QString> locationOfName(const QString &name);
    static QStringList childRouteNames();
    // What navigateTo opens for a name or alias: home is the root, the child routes are pages.
    static RouteTarget routeNamed(const QString &name);
    // An extra map whose "initialized" is the value true.
    static bool isInitializedExtra(const QVariant &extra);
    // Let past the start-up hold by the navigation option or by such an extra.
    static bool isInitialized(const NavigationState &state);
    // The path of a location, normalised the way routes are matched.
    static QString pathOf(const QUrl &uri);
};

} // namespace zatra
