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
