#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>

namespace zatra {

// Where kit widgets reach parts that land later; an empty hook does nothing.
struct UiHooks {
    // Finds the image asset of a template for the current brand and language.
    std::function<QCoro::Task<QString>(QString templateText)> resolveAliasAsset;
    // Opens a link outside the app, counted as an event.
    std::function<void(const QString &url)> launchLink;
};

UiHooks &uiHooks();

} // namespace zatra
