#include "support/fake_seams.h"

#include "app/router.h"

namespace zatra::test {
namespace {

// Records the call and completes at once, as a call that does nothing would.
QCoro::Task<> recorded(QStringList &calls, QString call)
{
    // A QCoro task starts running at once, so the name is in calls before the caller gets the
    // task, whether or not it is awaited.
    calls.append(call);
    co_return;
}

} // namespace

void resetSeams()
{
    setCoreSeam(nullptr);
    setKitSeam(nullptr);
    setShellSeam(nullptr);
}

std::function<void()> FakeCoreSeam::showRetryLoading()
{
    calls.append(QStringLiteral("showRetryLoading"));
    // The returned function holds a plain pointer to the fake, so the fake must outlive it.
    return [this] { calls.append(QStringLiteral("closeLoading")); };
}

void FakeCoreSeam::showNetworkProblemPrompt(QList<QJsonObject>) { calls.append(QStringLiteral("showNetworkProblemPrompt")); }

void FakeCoreSeam::applyHeartbeatCountry(const QJsonObject &) { calls.append(QStringLiteral("applyHeartbeatCountry")); }

void FakeCoreSeam::finishHostRetry(HostRetryOptions options, std::function<void()> closeLoading)
{
    calls.append(QStringLiteral("finishHostRetry"));
    NoCoreSeam().finishHostRetry(options, std::move(closeLoading));
}

QCoro::Task<> FakeCoreSeam::showDeviceLoggedOut() { return recorded(calls, QStringLiteral("showDeviceLoggedOut")); }

QCoro::Task<> FakeCoreSeam::signOutKeepingToken() { return recorded(calls, QStringLiteral("signOutKeepingToken")); }

QCoro::Task<bool> FakeCoreSeam::loadAds(QString language)
{
    calls.append(QStringLiteral("loadAds ") + language);
    // Read during the call itself, so a test sets adsLoaded beforehand.
    co_return adsLoaded;
}

QCoro::Task<> FakeCoreSeam::loadRegionNames(QString language) { return recorded(calls, QStringLiteral("loadRegionNames ") + language); }

QCoro::Task<> FakeCoreSeam::scheduleConfiguredNotifications() { return recorded(calls, QStringLiteral("scheduleConfiguredNotifications")); }

QCoro::Task<> FakeCoreSeam::rebuildTrayMenu() { return recorded(calls, QStringLiteral("rebuildTrayMenu")); }

QCoro::Task<> FakeCoreSeam::startTunnel() { return recorded(calls, QStringLiteral("startTunnel")); }

QCoro::Task<> FakeCoreSeam::setUpNotifications() { return recorded(calls, QStringLiteral("setUpNotifications")); }

QCoro::Task<> FakeCoreSeam::setUpTray() { return recorded(calls, QStringLiteral("setUpTray")); }

RouteStack *FakeKitSeam::routeStackOf(const QWidget *context) { return Router::of(context); }

void FakeKitSeam::retryHostDiscovery(HostRetryOptions options)
{
    calls.append(options.hostOnly ? QStringLiteral("retryHostDiscovery hostOnly") : QStringLiteral("retryHostDiscovery"));
}

// retryHostDiscovery adds to calls alone, so after one of those the same index no longer fits both
// lists.
void FakeKitSeam::record(const QString &call, QWidget *context)
{
    calls.append(call);
    contexts.append(context);
}

} // namespace zatra::test
