/*
 * Holds the tree of routes, turns names and paths into entries of it, and decides when a
 * navigation is sent elsewhere. Lookup by path and lookup by name walk the same tree in table
 * order and build each full path from the paths of the parents. The start-up hold rests on two
 * redirects: initRedirect sends navigations to "/init" while the completer is open, and the init
 * route's own redirect sends them home once it is completed. The completer and the launch link
 * live in the service locator's RouterState, while the table is a constant built once on first
 * use.
 */
#include "app/app_router.h"

#include "account/account_service.h"
#include "app/app_constants.h"
#include "app/app_root.h"
#include "core/app/service_locator.h"
#include "routes/route_names.h"
#include "ui/ui_constants.h"

#include <QHash>
#include <QUrlQuery>

namespace zatra {
namespace {

QString joinPath(const QString &parent, const QString &child)
{
    // The root already ends in a slash: "/" and "a" give "/a", while "/a" and "b" give "/a/b".
    if (parent.endsWith(QLatin1Char('/'))) return parent + child;
    return parent + QLatin1Char('/') + child;
}

// Depth-first search that uses out as a stack. On success out holds the chain from the top route
// to the match; on failure it is left as it was on entry. For "/a" found below the route "/", out
// holds the "/" route and then the "a" route.
bool matchIn(const std::vector<Route> &routes, const QString &parentPath, const QString &path, QList<RouteMatch> &out)
{
    for (const Route &route : routes) {
        const QString full = route.path.startsWith(QLatin1Char('/')) ? route.path : joinPath(parentPath, route.path);
        if (full == path) {
            // The pointer goes into the static route table, so a match stays valid only because
            // that table is never changed after it is built.
            out.append({&route, path, full});
            return true;
        }
        // The trailing slash stops a route from claiming a path that merely begins with the same
        // letters: "/a/" is a prefix of "/a/b" but not of "/ab".
        const QString below = full.endsWith(QLatin1Char('/')) ? full : full + QLatin1Char('/');
        if (!route.children.empty() && path.startsWith(below)) {
            out.append({&route, full, full});
            if (matchIn(route.children, full, path, out)) return true;
            // Nothing below this route matched, so it leaves the chain before the next sibling is
            // tried.
            out.removeLast();
        }
    }
    return false;
}

std::optional<QString> findLocation(const std::vector<Route> &routes, const QString &parentPath, const QString &name)
{
    for (const Route &route : routes) {
        const QString full = route.path.startsWith(QLatin1Char('/')) ? route.path : joinPath(parentPath, route.path);
        // A route without a name never equals the text, so it is passed over. The first hit in
        // table order wins, a parent before its children.
        if (route.name == name) return full;
        if (auto below = findLocation(route.children, full, name)) return below;
    }
    return std::nullopt;
}

RouterState &routerState() { return locator().state<RouterState>(); }

struct Alias {
    QString route;
    QVariant extra;
};

// Other spellings of routes that links and menus use.
const QHash<QString, Alias> &aliases()
{
    static const QHash<QString, Alias> table = [] {
        const QVariantMap regular{{QStringLiteral("type"), QStringLiteral("regular")}};
        const QVariantMap vip{{QStringLiteral("type"), QStringLiteral("vip")}};
        QHash<QString, Alias> out;
        for (const char *name : {"nodesRegular", "nodesregular", "nodes-regular"})
            out.insert(QLatin1String(name), {route_names::nodes, regular});
        for (const char *name : {"nodesVip", "nodesvip", "nodes-vip"}) out.insert(QLatin1String(name), {route_names::nodes, vip});
        for (const char *name : {"sharehistory", "share-history"}) out.insert(QLatin1String(name), {route_names::shareHistory, {}});
        for (const char *name : {"topsites", "top-sites"}) out.insert(QLatin1String(name), {route_names::topSites, {}});
        return out;
    }();
    return table;
}

} // namespace

QString NavigationState::location() const { return uri.toString(QUrl::FullyEncoded); }

QVariantMap NavigationState::queryParameters() const
{
    // Form-encoded queries carry spaces as "+".
    QString query = uri.query(QUrl::FullyEncoded);
    // Done while the text is still encoded, so that a real plus, written "%2B", survives:
    // "a+b%2Bc" decodes to "a b+c".
    query.replace(QLatin1Char('+'), QStringLiteral("%20"));
    QVariantMap parameters;
    for (const auto &[key, value] : QUrlQuery(query).queryItems(QUrl::FullyDecoded)) parameters.insert(key, value);
    return parameters;
}

const std::vector<Route> &AppRouter::routeTable()
{
    static const std::vector<Route> table = [] {
        std::vector<Route> children;
        for (const QString &name : childRouteNames()) children.push_back(makeRoute(name));
        std::vector<Route> routes;
        routes.push_back(makeRoute(route_names::init, {}, QStringLiteral("/")));
        // Stays unnamed so that looking up home's name skips this entry and finds the "/" route
        // after it. The path still matches and the page builder still gets home's name.
        routes.push_back(makeRoute(route_names::home, {}, QStringLiteral("/"), std::nullopt, true));
        // The pages are children of "/", so matching one of them also yields home as the entry
        // beneath it.
        routes.push_back(makeRoute(route_names::home, std::move(children), QString(), QStringLiteral("/")));
        return routes;
    }();
    return table;
}

QStringList AppRouter::childRouteNames()
{
    using namespace route_names;
    return {login,   code, registration, nodes,   menu,      account, share,  shareHistory, refer,
            contact, faq,  topSites,     setting, languages, country, unbind, about};
}

RouteTarget AppRouter::routeNamed(const QString &givenName)
{
    // A name that is neither home nor a child route keeps the target's default kind. An alias
    // brings its extra along: "nodes-vip" becomes the nodes route with "type" set to "vip".
    RouteTarget target{givenName};
    if (const auto alias = aliases().constFind(givenName); alias != aliases().constEnd()) {
        target.name = alias->route;
        target.extra = alias->extra;
    }
    // Home always goes; init is never opened by name.
    if (target.name == route_names::home) target.kind = RouteKind::root;
    else if (childRouteNames().contains(target.name)) target.kind = RouteKind::page;
    return target;
}

engine::Completer<> &AppRouter::initCompleter() { return routerState().initCompleter; }

QUrl AppRouter::initialAppLink() { return routerState().initialAppLink; }

void AppRouter::setInitialAppLink(const QUrl &link) { routerState().initialAppLink = link; }

Route AppRouter::makeRoute(const QString &name, std::vector<Route> children, const QString &prefix, const std::optional<QString> &path,
                           bool unnamed)
{
    Route route;
    // Without an explicit path the name serves as the path. A child has no prefix and so stays
    // relative, which the lookups recognise by the missing leading slash.
    route.path = prefix + path.value_or(name);
    if (!unnamed) route.name = name;
    route.children = std::move(children);
    route.builderName = name;
    route.redirect = routeRedirect(name);
    return route;
}

bool AppRouter::isInitializedExtra(const QVariant &extra)
{
    // The types are compared exactly, with no conversion: a text "true" or the number 1 under the
    // key does not lift the start-up hold.
    if (extra.metaType() != QMetaType::fromType<QVariantMap>()) return false;
    const QVariant initialized = extra.toMap().value(initializedExtraKey);
    return initialized.metaType() == QMetaType::fromType<bool>() && initialized.toBool();
}

bool AppRouter::isInitialized(const NavigationState &state) { return state.options.initialized || isInitializedExtra(state.extra); }

std::optional<QString> AppRouter::initRedirect(const NavigationState &state)
{
    // The target of the navigation plays no part here: until the completer is completed, only the
    // option or the extra lets one through.
    if (initCompleter().isCompleted() || isInitialized(state)) return std::nullopt;
    return QStringLiteral("/init");
}

// Runs while routeTable() is still building its static table. The locations are therefore looked
// up inside the lambdas, at navigation time; calling locationOfName directly here would re-enter
// that unfinished initialisation.
RouteRedirect AppRouter::routeRedirect(const QString &name)
{
    if (name == route_names::init) {
        return [](QWidget *, const NavigationState &state) -> std::optional<QString> {
            // The same test as in initRedirect with the opposite outcome, so the two cannot send a
            // navigation back and forth. Change them together.
            if (initCompleter().isCompleted() || isInitialized(state)) return locationOfName(route_names::home);
            return std::nullopt;
        };
    }
    if (name == route_names::login || name == route_names::code || name == route_names::registration) {
        return [](QWidget *context, const NavigationState &) -> std::optional<QString> {
            AppRoot *root = AppRoot::of(context);
            // Someone already signed in has no use for the sign-in pages and lands on the account
            // page. Without an app root the page opens as asked.
            if (root && isSignedIn(*root->accountService())) return locationOfName(route_names::account);
            return std::nullopt;
        };
    }
    return {};
}

QList<RouteMatch> AppRouter::match(const QString &path)
{
    QList<RouteMatch> matches;
    matchIn(routeTable(), QStringLiteral("/"), path, matches);
    return matches;
}

std::optional<QString> AppRouter::locationOfName(const QString &name) { return findLocation(routeTable(), QStringLiteral("/"), name); }

// Drops the query, adds a missing leading slash and removes trailing ones, as the matching
// compares whole texts: "a/" becomes "/a", and an empty path becomes "/".
QString AppRouter::pathOf(const QUrl &uri)
{
    QString path = uri.path(QUrl::FullyDecoded);
    if (!path.startsWith(QLatin1Char('/'))) path.prepend(QLatin1Char('/'));
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
}

} // namespace zatra
