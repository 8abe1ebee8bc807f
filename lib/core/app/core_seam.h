#pragma once

#include "core/hosts/host_retry_options.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace zatra {

class LocaleService;

// What core asks of the layers above it (dialogs, accounts, the tunnel, the
// shell). lib/app implements it and hands it over at start-up; until then
// coreSeam() is a default that does nothing and answers none. Main thread.
class CoreSeam {
public:
    virtual ~CoreSeam() = default;

    // The root context's user.
    // The view tree's LocaleService; none before the app root exists.
    virtual LocaleService *rootLocaleService() = 0;
    // User type of the root context's account service; none without a root context.
    virtual std::optional<QString> rootUserTypeName() = 0;
    // Whether the root context's user is signed in; false without a root context.
    virtual bool rootUserSignedIn() = 0;
    // The token, name and uid of the root context's user, for templates.
    virtual std::optional<QStringList> rootUserIdentity() = 0;
    // The signed-in user's token, kept out of failure texts.
    virtual std::optional<QString> userToken() = 0;
    // The device-logged-out dialog over the root navigator; completes when it closes.
    virtual QCoro::Task<> showDeviceLoggedOut() = 0;
    // Signs the root context's user out, leaving the server-side token alone.
    virtual QCoro::Task<> signOutKeepingToken() = 0;

    // Steps of applying a server configuration that the features own.
    virtual void loadMenusFromConfig() = 0;
    // True when ads of the language were loaded.
    virtual QCoro::Task<bool> loadAds(QString language) = 0;
    virtual QCoro::Task<> loadRegionNames(QString language) = 0;
    virtual QCoro::Task<> scheduleConfiguredNotifications() = 0;
    // The tray menu, rebuilt after a language change.
    virtual QCoro::Task<> rebuildTrayMenu() = 0;

    // Host discovery.
    // Shows the retry's loading dialog; the function returned closes it by its handle.
    virtual std::function<void()> showRetryLoading() = 0;
    // The network-problem prompt with the representative failures.
    virtual void showNetworkProblemPrompt(QList<QJsonObject> failures) = 0;
    // The heartbeat reply's country step, run before the "mark" test.
    virtual void applyHeartbeatCountry(const QJsonObject &reply) = 0;
    // How a retry whose search found a host ends. It must close the loading
    // dialog and clear hostRetryRunning; the default does only that.
    virtual void finishHostRetry(HostRetryOptions options, std::function<void()> closeLoading) = 0;

    // Start-up, in the order it calls them.
    virtual void registerTunnelService() = 0;
    // Starts the tunnel service and refreshes its status once.
    virtual QCoro::Task<> startTunnel() = 0;
    virtual QCoro::Task<> setUpNotifications() = 0;
    virtual void handleLaunchNotification() = 0;
    virtual QCoro::Task<> setUpTray() = 0;
    virtual void runAppRoot() = 0;
    // The routing-mode flag for the default analytics parameters.
    virtual std::optional<bool> globalMode() = 0;
};

// The seam the app handed over, else the do-nothing default.
CoreSeam &coreSeam();
// Hands over the app's seam, not owned; null puts the default back.
void setCoreSeam(CoreSeam *seam);

// What core does while no app stands above it: nothing, or the least a
// caller needs (a retry that ends still closes its dialog).
class NoCoreSeam : public CoreSeam {
public:
    LocaleService *rootLocaleService() override { return nullptr; }
    std::optional<QString> rootUserTypeName() override { return std::nullopt; }
    bool rootUserSignedIn() override { return false; }
    std::optional<QStringList> rootUserIdentity() override { return std::nullopt; }
    std::optional<QString> userToken() override { return std::nullopt; }
    QCoro::Task<> showDeviceLoggedOut() override;
    QCoro::Task<> signOutKeepingToken() override;
    void loadMenusFromConfig() override {}
    QCoro::Task<bool> loadAds(QString language) override;
    QCoro::Task<> loadRegionNames(QString language) override;
    QCoro::Task<> scheduleConfiguredNotifications() override;
    QCoro::Task<> rebuildTrayMenu() override;
    std::function<void()> showRetryLoading() override { return {}; }
    void showNetworkProblemPrompt(QList<QJsonObject>) override {}
    void applyHeartbeatCountry(const QJsonObject &) override {}
    void finishHostRetry(HostRetryOptions options, std::function<void()> closeLoading) override;
    void registerTunnelService() override {}
    QCoro::Task<> startTunnel() override;
    QCoro::Task<> setUpNotifications() override;
    void handleLaunchNotification() override {}
    QCoro::Task<> setUpTray() override;
    void runAppRoot() override {}
    std::optional<bool> globalMode() override { return std::nullopt; }
};

} // namespace zatra
