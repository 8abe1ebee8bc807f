#pragma once

#include "core/app/core_seam.h"

#include <QStringList>

namespace zatra::test {

// Stands in for the app above core while it lives, putting back the seam it
// replaced when it goes: each call is recorded as its name in calls, and the
// answers come from its fields. A test that needs a call to act derives from it.
class FakeCoreSeam : public CoreSeam {
public:
    FakeCoreSeam();
    ~FakeCoreSeam() override;
    FakeCoreSeam(const FakeCoreSeam &) = delete;
    FakeCoreSeam &operator=(const FakeCoreSeam &) = delete;

    // How often the named call was made.
    int count(const QString &call) const { return int(calls.count(call)); }

    QStringList calls;

    // Records "showRetryLoading"; the function returned records "closeLoading".
    std::function<void()> showRetryLoading() override;
    void showNetworkProblemPrompt(QList<QJsonObject> failures) override;
    void applyHeartbeatCountry(const QJsonObject &reply) override;
    // Records, then closes the dialog and clears the flag as the default does.
    void finishHostRetry(HostRetryOptions options, std::function<void()> closeLoading) override;

private:
    CoreSeam *m_replaced;
};

} // namespace zatra::test
