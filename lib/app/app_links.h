#pragma once

#include <QStringList>
#include <QUrl>

class QObject;

namespace zatra {

struct DispatchOptions {
    // The launch link, opened once start-up ends: it goes past the start-up hold.
    bool first = false;
};

// Turns an app link into navigation on the root navigator: the fallback when
// the app version is outside "min_version" .. "max_version", the page named
// by the path after an optional "open", "launch" or "launchapp", then the
// names of "push" with their "<name>-" parameters. Nothing without a root
// router. Pushed names that are no route are opened as links, never with the
// user's values. Returns at once.
void deepLinkDispatcher(const QUrl &link, DispatchOptions options = {});

// The service's domains whose links are app links: the installation setting
// "appLinkDomains" (lower case, a leading "." dropped), the demo's domain
// when it is no list.
QStringList appLinkDomains();
// Whether a link from the platform is one of the app's: an https address on
// one of appLinkDomains or a subdomain, without user info, whose path is
// "/open" or below it.
bool isAppLink(const QUrl &link);

// Subscribes onAppLink to the platform's app links for as long as holder
// lives, and records the launch link as the router's initial app link.
void setUpAppLinks(QObject *holder);

// A link that arrived while the app runs: dispatched once start-up has ended.
void onAppLink(const QUrl &link);

} // namespace zatra
