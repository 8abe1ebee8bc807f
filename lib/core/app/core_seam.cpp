#include "core/app/core_seam.h"

#include "core/hosts/host_state.h"

namespace zatra {
namespace {

CoreSeam *&installedSeam()
{
    static CoreSeam *seam = nullptr;
    return seam;
}

} // namespace

CoreSeam &coreSeam()
{
    static NoCoreSeam none;
    CoreSeam *seam = installedSeam();
    return seam ? *seam : none;
}

void setCoreSeam(CoreSeam *seam) { installedSeam() = seam; }

void NoCoreSeam::finishHostRetry(HostRetryOptions, std::function<void()> closeLoading)
{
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
