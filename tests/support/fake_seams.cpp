#include "support/fake_seams.h"

namespace zatra::test {

FakeCoreSeam::FakeCoreSeam() : m_replaced(&coreSeam()) { setCoreSeam(this); }

FakeCoreSeam::~FakeCoreSeam() { setCoreSeam(m_replaced); }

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

} // namespace zatra::test
