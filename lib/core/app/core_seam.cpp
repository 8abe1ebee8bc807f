/*
 * Routes core's calls to the installed seam or, while there is none, to a fallback whose tasks
 * finish at once, so callers can await them without testing for an app.
 */
#include "core/app/core_seam.h"

#include "core/hosts/host_state.h"

namespace zatra {
namespace {

// Constant-initialised: set before any other static is built, never torn down.
CoreSeam *installed = nullptr;

} // namespace

CoreSeam &coreSeam()
{
    // The choice is made anew on each call, so a reference kept across setCoreSeam() still points
    // at the earlier seam.
    static NoCoreSeam none;
    return installed ? *installed : none;
}

void setCoreSeam(CoreSeam *seam) { installed = seam; }

void NoCoreSeam::finishHostRetry(HostRetryOptions, std::function<void()> closeLoading)
{
    // The default showRetryLoading() returns an empty function, and calling an empty std::function
    // throws.
    if (closeLoading) closeLoading();
    hostState().hostRetryRunning = false;
}

QCoro::Task<> NoCoreSeam::showDeviceLoggedOut() { co_return; }

QCoro::Task<> NoCoreSeam::signOutKeepingToken() { co_return; }

QCoro::Task<bool> NoCoreSeam::loadAds(QString) { co_return false; }

QCoro::Task<> NoCoreSeam::loadRegionNames(QString) { co_return; }

QCoro::Task<> NoCoreSeam::scheduleConfiguredNotifications() { co_return; }

QCoro::Task<> NoCoreSeam::rebuildTrayMenu() { co_return; }

QCoro::Task<> NoCoreSeam::startTunnel() { co_return; }

QCoro::Task<> NoCoreSeam::setUpNotifications() { co_return; }

QCoro::Task<> NoCoreSeam::setUpTray() { co_return; }

} // namespace zatra
