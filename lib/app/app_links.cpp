/*
 * Turns app links into navigation on the root router. A link received while the app runs passes
 * isAppLink, waits for start-up to end and then reaches dispatch; the launch link passes the same
 * check but is only recorded with AppRouter, and deepLinkDispatcher goes to dispatch without the
 * check. There the link or its fallback is chosen, the password parameter is removed, the path
 * becomes the page and the push names open further pages. The work runs in detached coroutines, so
 * the router is held by a QPointer and tested again after waits.
 */
#include "app/app_links.h"

#include "app/app_root.h"
#include "app/app_router.h"
#include "app/router.h"
#include "applinks/app_links.h"
#include "base/install_settings.h"
#include "core/app/app_log.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "core/config/remote_config.h"
#include "routes/route_names.h"
#include "shell/menu_links.h"
#include "ui/links.h"

#include <QJsonArray>
#include <QPointer>
#include <QUrlQuery>

#include <utility>

namespace zatra {
namespace {

// Time for the home page to stand before the same page is opened again.
constexpr int reopenDelayMs = 50;
// One link opens at most this many pages; a link of thousands would hold the app for minutes.
constexpr qsizetype maxPushesPerLink = 8;

const QStringList firstSegments{QStringLiteral("open"), QStringLiteral("launch"), QStringLiteral("launchapp")};
// Contact entries are pushed by their menu names; pushesOf has normalizeMenuEntry turn them into
// the route to open.
const QStringList contactRoutes{QStringLiteral("liveChat"), QStringLiteral("telegram"),       QStringLiteral("telegramGroup"),
                                QStringLiteral("website"),  QStringLiteral("featureRequest"), QStringLiteral("bugReport")};

const QString appLinkDomainsSetting = QStringLiteral("appLinkDomains");
const QString defaultAppLinkDomain = QStringLiteral("zatra.example");
// The path the service's domains hand to the app, as the system would.
const QString appLinkPath = QStringLiteral("/open");

// Passwords never come from outside the app: links and their pushes lose this parameter.
const QString passwordParameter = QStringLiteral("password");

// Rebuilds the query only when the parameter is there, so other links keep their exact form.
// Repeated values all go.
QUrl withoutPassword(const QUrl &link)
{
    QUrlQuery query(link);
    if (!query.hasQueryItem(passwordParameter)) return link;
    query.removeAllQueryItems(passwordParameter);
    QUrl kept(link);
    kept.setQuery(query);
    return kept;
}

// Tells a missing key (nullopt) from a present but empty one (an empty string). Of a repeated key
// it gives the first value.
std::optional<QString> queryValue(const QUrlQuery &query, const QString &key)
{
    if (!query.hasQueryItem(key)) return std::nullopt;
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

// The link itself, or its fallback when the app version is outside the link's bounds.
QUrl chosenLink(const QUrl &link)
{
    const QUrlQuery query(link);
    // Without a "fallback" the home page "/" stands in. An empty "fallback=" makes an invalid
    // QUrl, so the link itself is kept whatever its version bounds say.
    const QUrl fallback(queryValue(query, QStringLiteral("fallback")).value_or(QStringLiteral("/")), QUrl::StrictMode);
    if (!fallback.isValid()) return link;
    if (outsideVersionRange(queryValue(query, QStringLiteral("max_version")), queryValue(query, QStringLiteral("min_version"))))
        return fallback;
    return link;
}

// Drops one leading word at most: "/open/plans/7" gives "/plans/7", "/open/open/x" gives
// "/open/x", and "/open" alone gives "/". The path stays encoded, so an escaped slash inside a
// segment does not split it.
QString pathOfLink(const QUrl &link)
{
    QStringList segments = link.path(QUrl::FullyEncoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!segments.isEmpty() && firstSegments.contains(segments.first())) segments.removeFirst();
    return QLatin1Char('/') + segments.join(QLatin1Char('/'));
}

struct Push {
    QString name;
    QVariantMap parameters;
};

// Reads one page for each "push" value, in the link's order. If the first value is missing or
// empty there are none, even when later ones have names.
QList<Push> pushesOf(const QUrl &link, const RouteStack &routes)
{
    const QUrlQuery query(link);
    const auto first = queryValue(query, QStringLiteral("push"));
    if (!first || first->isEmpty()) return {};
    // The last value of a repeated key, as for every other parameter.
    QVariantMap parameters;
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) parameters.insert(key, value);
    QList<Push> pushes;
    QStringList names = query.allQueryItemValues(QStringLiteral("push"), QUrl::FullyDecoded);
    if (names.size() > maxPushesPerLink) {
        appLog(QStringLiteral("app link: %1 of its %2 pushes dropped").arg(names.size() - maxPushesPerLink).arg(names.size()));
        names.resize(maxPushesPerLink);
    }
    // A link hands the browser one address at most: a flood of tabs is no one's wish.
    bool linkPushed = false;
    for (QString name : names) {
        Push push;
        // Built from the name as the link spells it, before a contact name is replaced below. With
        // "push=plan&plan-id=7" the prefix is "plan-" and the page gets id = 7.
        const QString prefix = name + QLatin1Char('-');
        for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it)
            if (it.key().startsWith(prefix) && it.key().mid(prefix.size()) != passwordParameter)
                push.parameters.insert(it.key().mid(prefix.size()), it.value());
        if (contactRoutes.contains(name)) name = normalizeMenuEntry({{QStringLiteral("route"), name}}).route;
        // The exchange comes last in the condition, so a name that opens as a page does not use up
        // the single link. The first link finds false and stays; later ones find true and are
        // skipped, while pages after them still open.
        if (!name.isEmpty() && opensAsLink(name, routes) && std::exchange(linkPushed, true)) continue;
        push.name = name;
        pushes.append(push);
    }
    return pushes;
}

// Takes its arguments by value, as the coroutine outlives the call that started it.
QCoro::Task<> dispatch(QUrl givenLink, DispatchOptions options)
{
    QPointer<Router> router = Router::of(nullptr);
    if (!router || !router->navigator()) co_return;
    // The password is removed after the choice, so a fallback loses it as well.
    const QUrl link = withoutPassword(chosenLink(givenLink));
    const QString path = pathOfLink(link);
    const NavigationOptions navigation{.initialized = options.first};

    // In a running app "/push" leaves the current page and only adds to it. The launch link has no
    // page yet, so there "/push" first goes to "/".
    if (path != QLatin1String("/push") || options.first) {
        QString target = path == QLatin1String("/push") ? QStringLiteral("/") : path;
        // Query and fragment travel on still encoded, so an escaped "&" or "#" inside a value
        // cannot be taken for a separator.
        if (link.hasQuery()) target += QLatin1Char('?') + link.query(QUrl::FullyEncoded);
        if (link.hasFragment()) target += QLatin1Char('#') + link.fragment(QUrl::FullyEncoded);
        if (router->currentPathPattern() == path && router->canPop()) {
            // The same page again, rebuilt with the new parameters.
            router->goNamed(route_names::home, {}, navigation);
            co_await appDelay(reopenDelayMs);
            // The root may have been closed during the delay.
            if (!router) co_return;
            router->go(target);
        } else {
            router->go(target, {}, navigation);
        }
    }

    const QList<Push> pushes = pushesOf(link, *router);
    // The launch link comes before start-up ends; its pushes would only meet the start-up hold.
    if (!pushes.isEmpty() && !AppRouter::initCompleter().isCompleted()) co_await AppRouter::initCompleter().future();
    // The navigator is read anew for each push, since the wait above may have outlived the router.
    for (const Push &push : pushes) {
        QWidget *context = router ? router->navigator() : nullptr;
        if (!context) co_return;
        NavigateOptions navigate;
        navigate.extra = push.parameters;
        navigate.source = LinkSource::appLink;
        navigateTo(push.name, context, navigate);
    }
}

// Uses the default options, so "/push" adds to the page shown and the start-up hold is not passed
// by.
QCoro::Task<> dispatchOnceStarted(QUrl link)
{
    co_await AppRouter::initCompleter().future();
    co_await dispatch(link, DispatchOptions{});
}

} // namespace

// Reads the setting at each call. An item like " .Example.COM " becomes "example.com"; items that
// are no text or end up empty are left out. An empty list stays empty, and then no link is an app
// link.
QStringList appLinkDomains()
{
    const QJsonValue setting = platform::InstallSettings::instance().value(appLinkDomainsSetting);
    if (!setting.isArray()) return {defaultAppLinkDomain};
    QStringList domains;
    for (const QJsonValue &item : setting.toArray()) {
        QString domain = item.toString().trimmed().toLower();
        if (domain.startsWith(QLatin1Char('.'))) domain.remove(0, 1);
        if (!domain.isEmpty()) domains.append(domain);
    }
    return domains;
}

bool isAppLink(const QUrl &link)
{
    if (!link.isValid() || link.scheme() != QLatin1String("https") || !link.userInfo().isEmpty()) return false;
    const QString path = link.path(QUrl::FullyDecoded);
    // The added slash keeps the match to whole segments: "/open/x" passes, "/opening" does not.
    if (path != appLinkPath && !path.startsWith(appLinkPath + QLatin1Char('/'))) return false;
    const QString host = link.host().toLower();
    if (host.isEmpty()) return false;
    // The added dot does the same for hosts: with "zatra.example", "a.zatra.example" matches and
    // "myzatra.example" does not.
    for (const QString &domain : appLinkDomains())
        if (host == domain || host.endsWith(QLatin1Char('.') + domain)) return true;
    return false;
}

void deepLinkDispatcher(const QUrl &link, DispatchOptions options) { detach(dispatch(link, options)); }

// Checked before the wait, so a foreign link is dropped at once and not held until start-up ends.
void onAppLink(const QUrl &link)
{
    if (!isAppLink(link)) return;
    detach(dispatchOnceStarted(link));
}

// With holder as the connection's context, Qt ends the subscription when holder is destroyed.
void setUpAppLinks(QObject *holder)
{
    platform::AppLinks &links = platform::AppLinks::shared();
    QObject::connect(&links, &platform::AppLinks::linkReceived, holder, [](const QUrl &link) { onAppLink(link); });
    if (const auto link = links.initialLink(); link && isAppLink(*link)) AppRouter::setInitialAppLink(*link);
}

} // namespace zatra
