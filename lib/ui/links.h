#pragma once

#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <optional>

namespace zatra {

// Where a link comes from decides whether it may carry the user's values.
enum class LinkSource {
    // From the service (menus, notices, HTML): the user's token, name and uid
    // are filled in only for the service's own domains.
    server,
    // From an app link: never filled in with the user's values.
    appLink,
};

struct NavigateOptions {
    // A name that is neither a route nor an action is opened as a link.
    bool linkFallback = true;
    QVariant extra;
    bool replace = false;
    bool go = false;
    LinkSource source = LinkSource::server;
};

// Opens a page by route name or alias, or runs an action name ("logout",
// "repairNetwork", "notice", the backup-domain names); anything else is opened
// as a link unless linkFallback is off. Nothing without a context. Returns at once.
void navigateTo(const QString &name, QWidget *context, NavigateOptions options = {});
class RouteStack;

// Whether navigateTo opens the name as a link: it is no route or alias of
// routes, and no action name.
bool opensAsLink(const QString &name, const RouteStack &routes);

struct LinkOptions {
    // None: the root navigator's.
    QPointer<QWidget> context;
    bool noTemplate = false;
    QVariantMap params;
    // The analytics event; none counts as "launch_url", the empty text logs nothing.
    std::optional<QString> type;
    LinkSource source = LinkSource::server;
};

// A web or mail link leaves the app; anything else, with one leading "#"
// removed, is tried as a route or action name (never as a link again).
// Completes once the link was handed over or the navigation started.
QCoro::Task<> openLink(QString url, LinkOptions options = {});

// Hands an http, https or mailto link to the system and logs the event with
// "url" = scheme://host[:port]/path (never a query, a fragment or the user's
// values). False for any other link, and when the system does not open it.
QCoro::Task<bool> launchLink(QString url, LinkOptions options = {});

// Whether the link is one the app lets the system open: http or https with a
// host, or mailto.
bool canOpenLink(const QString &url, LinkOptions options = {});

// The link with its placeholders filled in, the user's values only for the
// service's own domains and never for app links.
QString expandLink(const QString &url, LinkSource source);
// The official web domain or one of its subdomains, or an API host of the app.
bool isServiceHost(const QString &host);

} // namespace zatra
