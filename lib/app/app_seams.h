#pragma once

#include "core/app/core_seam.h"
#include "shell/shell_seam.h"
#include "ui/kit_seam.h"

namespace zatra {

// The app's side of every seam a lower layer declares: what core, the kit
// and the shell ask of the features and of lib/app. installAppSeamsAndPages()
// hands one over at start-up.
class AppSeams : public CoreSeam, public KitSeam, public ShellSeam {
public:
    // The shell's.
    QWidget *diagnosticsPanel(QWidget *parent) override;

    // The kit's.
    RouteStack *routeStackOf(const QWidget *context) override;
    void signOut(QWidget *context) override;
    void repairNetwork(QWidget *context) override;
    void showNotices(QWidget *context) override;
    void showBackupDomain(QWidget *context) override;
    // With the retry's loading dialog and, when nothing answers, its network-problem prompt.
    void retryHostDiscovery(HostRetryOptions options) override;

    // Core's.
    LocaleService *rootLocaleService() override;
    std::optional<QString> rootUserTypeName() override;
    bool rootUserSignedIn() override;
    std::optional<QStringList> rootUserIdentity() override;
    std::optional<QString> userToken() override;
    QCoro::Task<> showDeviceLoggedOut() override;
    QCoro::Task<> signOutKeepingToken() override;
    void loadMenusFromConfig() override;
    QCoro::Task<bool> loadAds(QString language) override;
    QCoro::Task<> loadRegionNames(QString language) override;
    QCoro::Task<> scheduleConfiguredNotifications() override;
    QCoro::Task<> rebuildTrayMenu() override;
    std::function<void()> showRetryLoading() override;
    void showNetworkProblemPrompt(QList<QJsonObject> failures) override;
    void applyHeartbeatCountry(const QJsonObject &reply) override;
    void finishHostRetry(HostRetryOptions options, std::function<void()> closeLoading) override;
    void registerTunnelService() override;
    QCoro::Task<> startTunnel() override;
    QCoro::Task<> setUpNotifications() override;
    void handleLaunchNotification() override;
    QCoro::Task<> setUpTray() override;
    void runAppRoot() override;
    std::optional<bool> globalMode() override;
};

// The process's one AppSeams, made on first use.
AppSeams &appSeams();

// At start-up: hands appSeams() to core, the kit and the shell, and registers
// the feature folders' pages with the router.
void installAppSeamsAndPages();

} // namespace zatra
