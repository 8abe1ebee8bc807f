/*
 * Turns a text from the service or from an app link into a link handed to the system, a page on
 * the route stack, or an action run through the kit seam. openLink tries the text as a link and
 * falls back to navigateTo, while navigateTo tries routes and actions and falls back to openLink;
 * the linkFallback flag keeps the two from calling each other in a circle. Placeholders are filled
 * in first without the user's values, to learn the host, and again with them when source and host
 * allow. What is logged comes from the first of these texts.
 */
#include "ui/links.h"

#include "core/analytics/analytics_service.h"
#include "core/api/api_request.h"
#include "core/app/app_context.h"
#include "core/app/async.h"
#include "core/app/root_context.h"
#include "core/config/remote_config.h"
#include "core/hosts/host_state.h"
#include "core/l10n/locale_service.h"
#include "ui/kit_seam.h"
#include <QWidget>

#include <QDesktopServices>
#include <QUrl>
#include <QUrlQuery>

namespace zatra {
namespace {

// launch_url is the default in launchNow; navigateTo passes launch_url_route, so links reached
// through its fallback can be told apart in the reports.
const QString launchUrlEvent = QStringLiteral("launch_url");
const QString launchUrlRouteEvent = QStringLiteral("launch_url_route");
const QString showAllNoticesEvent = QStringLiteral("show_all_notices");

// Compares case-sensitively with three spellings. navigateTo and opensAsLink share it, so both
// agree on which names are this action.
bool isBackupDomainName(const QString &name)
{
    return name == QLatin1String("backupDomain") || name == QLatin1String("backupdomain") || name == QLatin1String("backup-domain");
}

// Empty and unparsable input both come back as an invalid QUrl, so callers need one isValid test.
// TolerantMode lets Qt mend small slips such as a stray percent sign.
QUrl parsedLink(const QString &url)
{
    if (url.isEmpty()) return {};
    const QUrl parsed(url, QUrl::TolerantMode);
    return parsed.isValid() ? parsed : QUrl();
}

// A mail that attaches a file the user never picked, or copies someone the user cannot see.
bool attachesOrHidesRecipients(const QUrl &mail)
{
    // Keys are compared fully decoded, trimmed and in lower case, so "%62cc" and "BCC" both count
    // as "bcc".
    for (const auto &[key, value] : QUrlQuery(mail).queryItems(QUrl::FullyDecoded)) {
        const QString name = key.trimmed().toLower();
        if (name == QLatin1String("attach") || name == QLatin1String("attachment") || name == QLatin1String("bcc")) return true;
    }
    return false;
}

// The gate shared by canOpenLink, openLink and launchNow. A text without a scheme or with another
// one, such as "file", is refused; openLink then tries it as a route name. "mailto:?subject=Hi"
// passes without a recipient because its query is not empty, a bare "mailto:" does not.
bool allowedOutside(const QUrl &url)
{
    // User info carries a password, or dresses another host as the service's.
    if (!url.userInfo().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    // A mail without a recipient but with a body or subject is one the user addresses.
    if (scheme == QLatin1String("mailto")) return (!url.path().isEmpty() || !url.query().isEmpty()) && !attachesOrHidesRecipients(url);
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

// The "url" parameter: no query, no fragment, and built from the link
// without the user's values, so a token never reaches analytics.
QString reportedUrl(const QUrl &url)
{
    return url.scheme() + QStringLiteral("://") + url.host() + portSuffix(url) + url.path(QUrl::FullyEncoded);
}

// target goes to the system, reported goes to analytics and is the same link without the user's
// values. The gate is applied here too because launchLink passes its link unchecked. A refused
// link logs nothing; one the system fails to open is still logged, and the result tells the
// caller.
bool launchNow(const QUrl &target, const QUrl &reported, const LinkOptions &options)
{
    if (!target.isValid() || !allowedOutside(target)) return false;
    const bool opened = QDesktopServices::openUrl(target);
    // The default stands in for an unset type alone: an empty text stays empty and switches the
    // event off.
    const QString event = options.type.value_or(launchUrlEvent);
    if (!event.isEmpty()) {
        QVariantMap parameters{{QStringLiteral("url"), reportedUrl(reported)}};
        // insert replaces an existing key, so a caller's own "url" in params wins over the
        // reported one.
        for (auto it = options.params.begin(); it != options.params.end(); ++it) parameters.insert(it.key(), it.value());
        logEvent(event, parameters);
    }
    return opened;
}

QString plainLink(const QString &url, bool noTemplate) { return noTemplate ? url : expandTemplate(url, {}, UserValues::leftOut); }

} // namespace

// Decides whether expandLink may fill in the user's values. The official domain matches with its
// subdomains, the API hosts by exact host name.
bool isServiceHost(const QString &host)
{
    if (host.isEmpty()) return false;
    const QString lower = host.toLower();
    const auto within = [&lower](const QString &domain) {
        const QString d = domain.toLower();
        return !d.isEmpty() && (lower == d || lower.endsWith(QLatin1Char('.') + d));
    };
    if (RemoteState::officialWebDomain) {
        // fromUserInput takes the domain with or without a scheme, so host() is filled in both
        // cases.
        const QUrl official = QUrl::fromUserInput(*RemoteState::officialWebDomain);
        if (within(official.host())) return true;
    }
    // A copy, so the chosen host is appended without touching the shared list. Entries count by
    // the host of a full URL; one without a scheme has an empty host there and matches nothing.
    QStringList apiHosts = hostState().workingHostList;
    apiHosts.append(hostState().chosenHost);
    for (const QString &apiHost : apiHosts)
        if (!apiHost.isEmpty() && QUrl(apiHost).host().compare(lower, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// The host is judged on the text without the user's values, before any of them is put in. A text
// this first pass leaves unchanged is returned as it stands, without asking about the host.
QString expandLink(const QString &url, LinkSource source)
{
    const QString plain = expandTemplate(url, {}, UserValues::leftOut);
    if (source == LinkSource::appLink || plain == url) return plain;
    if (!isServiceHost(QUrl(plain).host())) return plain;
    return expandTemplate(url);
}

// Goes through the same expansion and gate as openLink but opens and logs nothing, so true means
// openLink would hand this link to the system rather than look for a route.
bool canOpenLink(const QString &url, LinkOptions options)
{
    const QString link = options.noTemplate ? url : expandLink(url, options.source);
    const QUrl parsed = parsedLink(link);
    return parsed.isValid() && allowedOutside(parsed);
}

// Unlike openLink, a refused link ends here with false and is not tried as a route.
QCoro::Task<bool> launchLink(QString url, LinkOptions options)
{
    const QString link = options.noTemplate ? url : expandLink(url, options.source);
    co_return launchNow(parsedLink(link), parsedLink(plainLink(url, options.noTemplate)), options);
}

QCoro::Task<> openLink(QString url, LinkOptions options)
{
    const QString link = options.noTemplate ? url : expandLink(url, options.source);
    const QUrl parsed = parsedLink(link);
    if (parsed.isValid() && allowedOutside(parsed)) {
        // The result is dropped: once a link passes the gate it counts as handled, and no route is
        // tried even when the system fails to open it.
        launchNow(parsed, parsedLink(plainLink(url, options.noTemplate)), options);
        co_return;
    }
    if (link.isEmpty()) co_return;
    // The QPointer is null when no context was given and also when that widget has been deleted
    // since; both use the root context.
    QWidget *context = options.context ? options.context.data() : rootContext();
    const QString name = link.startsWith(QLatin1Char('#')) ? link.mid(1) : link;
    NavigateOptions navigation;
    // Without this a name that is neither link, route nor action would come back here from
    // navigateTo again and again.
    navigation.linkFallback = false;
    navigation.source = options.source;
    navigateTo(name, context, navigation);
}

// Mirrors the branches of navigateTo. An action name added there must be added here too, or this
// would call it a link.
bool opensAsLink(const QString &name, const RouteStack &routes)
{
    return routes.routeNamed(name).kind == RouteKind::none && name != QLatin1String("logout") && name != QLatin1String("repairNetwork")
           && name != QLatin1String("notice") && !isBackupDomainName(name);
}

// Routes are looked up before actions, so a route named like an action wins. options is taken by
// value because extra is filled in below.
void navigateTo(const QString &givenName, QWidget *context, NavigateOptions options)
{
    if (!context) return;
    RouteStack *routes = kitSeam().routeStackOf(context);
    if (!routes) return;
    const RouteTarget target = routes->routeNamed(givenName);
    const QString &name = target.name;
    // An extra from the caller wins; the one that comes with the route target fills the gap.
    if (!options.extra.isValid()) options.extra = target.extra;
    const auto popWhenReplacing = [&] {
        // Replacing with something that is not a page means leaving the current one, if the stack
        // allows it.
        if (options.replace && routes->canPopRoute()) routes->popRoute();
    };

    if (target.kind == RouteKind::root) {
        routes->goToRoute(name, options.extra);
    } else if (target.kind == RouteKind::page) {
        // go outranks replace when both are set; a root target above goes the same way whatever
        // the flags say.
        if (options.go) routes->goToRoute(name, options.extra);
        else if (options.replace) routes->replaceTopRoute(name, options.extra);
        else routes->pushRoute(name, options.extra);
    } else if (name == QLatin1String("logout")) {
        // The action gets the context before the pop, which may take away the page that context
        // belongs to.
        kitSeam().signOut(context);
        popWhenReplacing();
    } else if (name == QLatin1String("repairNetwork")) {
        kitSeam().repairNetwork(context);
    } else if (name == QLatin1String("notice")) {
        kitSeam().showNotices(context);
        logEvent(showAllNoticesEvent);
    } else if (isBackupDomainName(name)) {
        kitSeam().showBackupDomain(context);
    } else if (options.linkFallback) {
        LinkOptions link;
        link.context = context;
        link.type = launchUrlRouteEvent;
        link.source = options.source;
        // Detached because navigateTo returns at once. The link options hold the context in a
        // QPointer, so the pop that follows cannot leave them with a dangling one.
        detach(openLink(name, link));
        popWhenReplacing();
    }
}

} // namespace zatra
