#pragma once

#include "core/app/core_seam.h"
#include "shell/shell_seam.h"
#include "ui/kit_seam.h"

#include <QList>

#include <QStringList>

namespace zatra::test {

// Puts the do-nothing default of every seam back.
void resetSeams();

// Hands seam over to core while it lives, then puts back the one it replaced.
class UseCoreSeam {
public:
    explicit UseCoreSeam(CoreSeam &seam) : m_replaced(&coreSeam()) { setCoreSeam(&seam); }
    ~UseCoreSeam() { setCoreSeam(m_replaced); }
    UseCoreSeam(const UseCoreSeam &) = delete;
    UseCoreSeam &operator=(const UseCoreSeam &) = delete;

private:
    CoreSeam *m_replaced;
};

// Stands in for the app above core while it lives, putting back the seam it
// replaced when it goes: each call is recorded as its name in calls, and the
// answers come from its fields. A test that needs a call to act derives from it.
class FakeCoreSeam : public CoreSeam {
public:
    FakeCoreSeam() : m_use(*this) {}

    // How often the named call was made.
    int count(const QString &call) const { return int(calls.count(call)); }

    QStringList calls;

    LocaleService *rootLocaleService() override { return locale; }
    std::optional<QString> rootUserTypeName() override { return userType; }
    bool rootUserSignedIn() override { return signedIn; }
    std::optional<QStringList> rootUserIdentity() override { return identity; }
    std::optional<QString> userToken() override { return token; }
    QCoro::Task<> showDeviceLoggedOut() override;
    QCoro::Task<> signOutKeepingToken() override;
    void loadMenusFromConfig() override { calls.append(QStringLiteral("loadMenusFromConfig")); }
    // Records "loadAds <language>".
    QCoro::Task<bool> loadAds(QString language) override;
    // Records "loadRegionNames <language>".
    QCoro::Task<> loadRegionNames(QString language) override;
    QCoro::Task<> scheduleConfiguredNotifications() override;
    QCoro::Task<> rebuildTrayMenu() override;

    // Answers; a query is not recorded.
    LocaleService *locale = nullptr;
    std::optional<QString> userType;
    bool signedIn = false;
    std::optional<QStringList> identity;
    std::optional<QString> token;
    bool adsLoaded = false;

    // Records "showRetryLoading"; the function returned records "closeLoading".
    std::function<void()> showRetryLoading() override;
    void showNetworkProblemPrompt(QList<QJsonObject> failures) override;
    void applyHeartbeatCountry(const QJsonObject &reply) override;
    // Records, then closes the dialog and clears the flag as the default does.
    void finishHostRetry(HostRetryOptions options, std::function<void()> closeLoading) override;

    void registerTunnelService() override { calls.append(QStringLiteral("registerTunnelService")); }
    QCoro::Task<> startTunnel() override;
    QCoro::Task<> setUpNotifications() override;
    void handleLaunchNotification() override { calls.append(QStringLiteral("handleLaunchNotification")); }
    QCoro::Task<> setUpTray() override;
    void runAppRoot() override { calls.append(QStringLiteral("runAppRoot")); }
    std::optional<bool> globalMode() override { return tunnelGlobalMode; }

    std::optional<bool> tunnelGlobalMode;

private:
    UseCoreSeam m_use;
};

// Stands in for the app above the kit while it lives, as FakeCoreSeam does
// for core. Routes go to the app's router, as the app sends them; each
// action is recorded in calls, with the widget it came from in contexts.
class FakeKitSeam : public KitSeam {
public:
    FakeKitSeam() : m_replaced(&kitSeam()) { setKitSeam(this); }
    ~FakeKitSeam() override { setKitSeam(m_replaced); }
    FakeKitSeam(const FakeKitSeam &) = delete;
    FakeKitSeam &operator=(const FakeKitSeam &) = delete;

    QStringList calls;
    QList<QWidget *> contexts;

    RouteStack *routeStackOf(const QWidget *context) override;
    void signOut(QWidget *context) override { record(QStringLiteral("signOut"), context); }
    void repairNetwork(QWidget *context) override { record(QStringLiteral("repairNetwork"), context); }
    void showNotices(QWidget *context) override { record(QStringLiteral("showNotices"), context); }
    void showBackupDomain(QWidget *context) override { record(QStringLiteral("showBackupDomain"), context); }
    // Records "retryHostDiscovery hostOnly" or "retryHostDiscovery".
    void retryHostDiscovery(HostRetryOptions options) override;

private:
    void record(const QString &call, QWidget *context);

    KitSeam *m_replaced;
};

} // namespace zatra::test
