/*
 * Follows a location through its redirects to a list of page plans, which the navigator then
 * shows. go hands over the whole list, while push and replaceNamed build only the last plan, the
 * leaf; the named forms first turn the name into a location. A plan holds a function that builds
 * its page, so resolving creates no page. The navigator is held weakly, and the operations on the
 * stack do nothing once it is gone.
 */
#include "app/router.h"

#include "app/app_constants.h"
#include "app/app_root.h"
#include "app/not_found_page.h"
#include "app/page_for_route.h"
#include "core/app/async.h"
#include "routes/route_names.h"
#include "ui/ui_constants.h"

#include <QSet>

namespace zatra {
namespace {

// As many redirects as one navigation may take before it counts as a loop.
constexpr int redirectLimit = 5;

// Gives the path the form that AppRouter::pathOf makes of it and leaves the query alone, so that
// two locations can be compared as URLs.
QUrl locationUrl(const QString &location)
{
    QUrl uri(location);
    uri.setPath(AppRouter::pathOf(uri));
    return uri;
}

} // namespace

Router::Router(Navigator *navigator, QObject *parent) : QObject(parent), m_navigator(navigator) {}

Router *Router::of(const QWidget *context)
{
    AppRoot *root = AppRoot::of(context);
    return root ? root->router() : nullptr;
}

Router::Resolution Router::resolve(const QString &location, const QVariant &extra, NavigationOptions options) const
{
    QVariant carried = extra;
    QWidget *context = m_navigator;
    QString current = location;
    // The starting location counts as seen: when /a redirects to /b and /b back to /a, the second
    // redirect is already a loop.
    QSet<QString> seen{current};
    QList<RouteMatch> matches;
    QUrl uri;
    bool loop = false;
    for (int redirects = 0;; ++redirects) {
        uri = locationUrl(current);
        matches = AppRouter::match(AppRouter::pathOf(uri));
        // Without a match the state still carries the path, with an empty pattern and no name, so
        // the start-up redirect is asked about unknown locations too.
        NavigationState state{uri,
                              carried,
                              matches.isEmpty() ? AppRouter::pathOf(uri) : matches.last().matchedPath,
                              matches.isEmpty() ? QString() : matches.last().fullPath,
                              matches.isEmpty() ? std::nullopt : matches.last().route->name,
                              options};
        std::optional<QString> target = AppRouter::initRedirect(state);
        // Held on the start-up page, the navigation's parameters were meant for another page.
        if (target) carried = QVariant();
        // Runs in match order, the leaf last, and the first redirect that gives a target wins. A
        // target from the start-up hold skips them all.
        for (const RouteMatch &match : matches) {
            if (target) break;
            if (!match.route->redirect) continue;
            const NavigationState routeState{uri, carried, match.matchedPath, match.fullPath, match.route->name, options};
            target = match.route->redirect(context, routeState);
        }
        // A redirect to where the navigation already is ends the chain.
        if (!target || locationUrl(*target) == uri) break;
        // Counted from 0, five redirects are followed; a sixth that leads elsewhere ends as a
        // loop, even to a location not seen before.
        if (seen.contains(*target) || redirects >= redirectLimit) {
            loop = true;
            break;
        }
        seen.insert(*target);
        current = *target;
    }

    Resolution resolution;
    resolution.location = uri.toString(QUrl::FullyEncoded);
    if (matches.isEmpty() || loop) {
        // A loop ends here even when its last location matched routes, and found stays false. The
        // route info has no name, so isInit never takes this page for the start-up page.
        RouteInfo info{resolution.location, AppRouter::pathOf(uri), QString(), std::nullopt, carried};
        resolution.pages.append({info, [] { return static_cast<QWidget *>(new NotFoundPage); }});
        return resolution;
    }
    resolution.found = true;
    for (const RouteMatch &match : matches) {
        const NavigationState state{uri, carried, match.matchedPath, match.fullPath, match.route->name, options};
        RouteInfo info{resolution.location, match.matchedPath, match.fullPath, match.route->name, carried};
        const QString builderName = match.route->builderName;
        // Held weakly because the plan can be built later than it was made; if the navigator has
        // gone by then, the page gets a null context.
        QPointer<Navigator> navigator = m_navigator;
        resolution.pages.append({info, [builderName, state, navigator] { return pageForRoute(builderName, navigator, state); }});
    }
    return resolution;
}

QString Router::locationOfName(const QString &name) const
{
    // An unknown name is a location no route matches.
    return AppRouter::locationOfName(name).value_or(QStringLiteral("/%1").arg(name));
}

bool Router::isInit(const PagePlan &page) { return page.route.name == route_names::init; }

bool Router::holdsInit() const
{
    if (!m_navigator) return false;
    for (const RouteInfo &route : m_navigator->pageRoutes())
        if (route.name == route_names::init) return true;
    return false;
}

void Router::go(const QString &location, const QVariant &extra, NavigationOptions options)
{
    if (!m_navigator) return;
    m_navigator->setPages(resolve(location, extra, options).pages);
}

void Router::goNamed(const QString &name, const QVariant &extra, NavigationOptions options) { go(locationOfName(name), extra, options); }

QCoro::Task<QVariant> Router::push(const QString &location, const QVariant &extra)
{
    if (!m_navigator) return Navigator::noResult();
    const Resolution resolution = resolve(location, extra);
    // There is at least one plan, since resolve adds the not-found page when nothing matches. The
    // plans of the leaf's parents are dropped unbuilt.
    const PagePlan &leaf = resolution.pages.last();
    // Never a second start-up page.
    if (isInit(leaf) && holdsInit()) return Navigator::noResult();
    return m_navigator->push(leaf.build(), leaf.route);
}

QCoro::Task<QVariant> Router::pushNamed(const QString &name, const QVariant &extra) { return push(locationOfName(name), extra); }

void Router::pushRoute(const QString &name, const QVariant &extra)
{
    // The page's answer is not waited for; the navigator keeps it until the page goes.
    detach(pushNamed(name, extra));
}

void Router::replaceNamed(const QString &name, const QVariant &extra)
{
    if (!m_navigator) return;
    const Resolution resolution = resolve(locationOfName(name), extra);
    const PagePlan &leaf = resolution.pages.last();
    // Checked before build, so a refused page is never created. The whole stack is searched, so
    // this also refuses when the start-up page is itself on top.
    if (isInit(leaf) && holdsInit()) return;
    m_navigator->replaceTop(leaf.build(), leaf.route);
}

bool Router::canPop() const { return m_navigator && m_navigator->canPop(); }

void Router::pop(const QVariant &result)
{
    if (m_navigator) m_navigator->pop(result);
}

QString Router::currentPathPattern() const
{
    // No navigator and no current route both end as the empty pattern.
    const auto route = m_navigator ? m_navigator->currentRoute() : std::nullopt;
    return route ? route->pattern : QString();
}

} // namespace zatra
