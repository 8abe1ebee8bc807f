#pragma once

#include "account/user.h"

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>

namespace zatra {

class ApiClient;
class LoadingScreen;
class Preferences;
class TunnelService;

// One launch, shared by its steps. The steps outlive the page that started
// them (the first page replaces it before the launch ends), so each one that
// touches the view tests the page first.
struct LaunchRun {
    QPointer<LoadingScreen> page;
    // Where the view services are read: the page, or the app root for a load after the launch.
    QPointer<QWidget> context;
    std::shared_ptr<Preferences> prefs;
    std::shared_ptr<ApiClient> api;
    std::shared_ptr<TunnelService> tunnel;
    // Why the services could not be taken; the launch then does not run.
    std::exception_ptr setUpError;
    // The init sequence starts once, whichever search reports first.
    bool initStarted = false;
    // The user whose plan periods are loaded; cleared when the launch signs them out.
    std::optional<User> keptUser;
};

enum class LaunchAd { Skip, Show };
enum class Visitors { Leave, SwitchOff };
struct HostLoad {
    // The "launch" ad once the configuration is in.
    LaunchAd launchAd = LaunchAd::Skip;
    // A user who is not signed in gets the tunnel switched off.
    Visitors visitors = Visitors::Leave;
};

// Takes the services from the locator for a launch on page.
std::shared_ptr<LaunchRun> makeLaunchRun(LoadingScreen *page);

// Phase 1: the launch time, the stored host lists and configuration, the
// stored user, the legacy root certificate, the manual host, then host
// discovery, which starts the init sequence. Raises what phase 1 meets (a
// missing service, a certificate that cannot be read): it reaches the
// handler of uncaught errors and the app stays on "/init".
QCoro::Task<> startLaunch(std::shared_ptr<LaunchRun> run);

// Starts the init sequence unless it has started already (without
// failures: a host answered; with them: the search found none). Returns at once.
void startInitSequence(const std::shared_ptr<LaunchRun> &run, QList<QJsonObject> failures);

// What the launch loads from the API host: the configuration and the
// translations, the status of a signed-in user, the registration, the node
// list and the plan periods of a signed-in user. False when the view
// services are gone; raises the first error of the requests it waited for.
QCoro::Task<bool> loadFromHost(std::shared_ptr<LaunchRun> run, HostLoad load);

// The init sequence and the finish step. An error stops it with its text
// under the progress bar; start-up then does not end.
QCoro::Task<> runInitSequence(std::shared_ptr<LaunchRun> run, QList<QJsonObject> failures);

// The end of the launch: consent until given, the notification check, the
// network-problem prompt, the first page, the init completer, the clean-up.
QCoro::Task<> finishLaunch(std::shared_ptr<LaunchRun> run, QList<QJsonObject> failures);

} // namespace zatra
