#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>

namespace zatra {

class NavigatorObserver;

// Where the shell calls into parts that land later; an empty hook does nothing.
struct ShellHooks {
    // Subscribes to app links and records the launch link; started when the app root starts.
    std::function<void()> setUpAppLinks;
    // The analytics service's screen-view observer, handed to the root navigator.
    std::function<NavigatorObserver *()> navigatorObserver;
    // Finds the image asset of a template for the current brand and language.
    std::function<QCoro::Task<QString>(QString templateText)> resolveAliasAsset;
    // Opens a link outside the app, counted as an event.
    std::function<void(const QString &url)> launchLink;
};

ShellHooks &shellHooks();

} // namespace zatra
