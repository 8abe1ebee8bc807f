#include "support/fake_seams.h"

namespace zatra::test {

std::function<void()> FakeCoreSeam::showRetryLoading()
{
    calls.append(QStringLiteral("showRetryLoading"));
    return [this] { calls.append(QStringLiteral("closeLoading")); };
}

void FakeCoreSeam::showNetworkProblemPrompt(QList<QJsonObject>) { calls.append(QStringLiteral("showNetworkProblemPrompt")); }

void FakeCoreSeam::applyHeartbeatCountry(const QJsonObject &) { calls.append(QStringLiteral("applyHeartbeatCountry")); }

void FakeCoreSeam::finishHostRetry(HostRetryOptions options, std::function<void()> closeLoading)
{
    calls.append(QStringLiteral("finishHostRetry"));
    NoCoreSeam().finishHostRetry(options, std::move(closeLoading));
}

QCoro::Task<> FakeCoreSeam::showDeviceLoggedOut()
{
    calls.append(QStringLiteral("showDeviceLoggedOut"));
    co_return;
}

QCoro::Task<> FakeCoreSeam::signOutKeepingToken()
{
    calls.append(QStringLiteral("signOutKeepingToken"));
    co_return;
}

QCoro::Task<bool> FakeCoreSeam::loadAds(QString language)
{
    calls.append(QStringLiteral("loadAds ") + language);
    co_return adsLoaded;
}

QCoro::Task<> FakeCoreSeam::loadRegionNames(QString language)
{
    calls.append(QStringLiteral("loadRegionNames ") + language);
    co_return;
}

QCoro::Task<> FakeCoreSeam::scheduleConfiguredNotifications()
{
    calls.append(QStringLiteral("scheduleConfiguredNotifications"));
    co_return;
}

QCoro::Task<> FakeCoreSeam::rebuildTrayMenu()
{
    calls.append(QStringLiteral("rebuildTrayMenu"));
    co_return;
}

QCoro::Task<> FakeCoreSeam::startTunnel()
{
    calls.append(QStringLiteral("startTunnel"));
    co_return;
}

QCoro::Task<> FakeCoreSeam::setUpNotifications()
{
    calls.append(QStringLiteral("setUpNotifications"));
    co_return;
}

QCoro::Task<> FakeCoreSeam::setUpTray()
{
    calls.append(QStringLiteral("setUpTray"));
    co_return;
}

} // namespace zatra::test
