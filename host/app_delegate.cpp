/*
 * Brings the program's windows back when it is reopened and passes links from user activities to
 * the shared AppLinks object.
 */
#include "app_delegate.h"

#include "engine/application_main.h"

#include <QApplication>
#include <QWidget>

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    showAllWindows(hasVisibleWindows);
    return true;
}

bool AppDelegate::continueUserActivity(const platform::UserActivity &activity) { return forwardUserActivityLink(activity); }

bool AppDelegate::showAllWindows(bool hasVisibleWindows)
{
    if (hasVisibleWindows) return true;
    for (QWidget *window : engine::appWindows()) {
        if (window->isHidden()) window->show();
        // Clears only the minimized bit, so a maximized window comes back maximized.
        if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        window->raise();
        window->activateWindow();
    }
    return true;
}

bool AppDelegate::forwardUserActivityLink(const platform::UserActivity &activity)
{
    platform::AppLinks &links = platform::AppLinks::shared();
    // The fully encoded form keeps percent escapes intact when the QUrl is built. The result is
    // false even when a link was handled.
    if (const auto url = links.urlOf(activity)) links.handleLink(QUrl(url->toString(QUrl::FullyEncoded)));
    return false;
}
