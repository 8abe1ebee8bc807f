/*
 * Reports failed host requests in a dialog and, when the user agrees, tests the connection with
 * the tunnel taken down. A run notes whether the tunnel was up, disconnects it, then repeats a
 * heartbeat until one gets past the connection failure. If none does, or no API host is known by
 * then, a new host search gives one more attempt. The coroutines share one RepairRun, which has to
 * be filled before the first attempt, since an attempt restores the tunnel and swaps the dialog
 * through it.
 */
#include "app/network_repair.h"

#include "connection/tunnel_service.h"
#include "core/analytics/analytics_service.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "core/app/service_locator.h"
#include "core/hosts/host_discovery.h"
#include "core/hosts/host_state.h"
#include "core/l10n/locale_service.h"
#include "engine/completer.h"
#include "ui/app_theme.h"
#include "ui/error_icon.h"
#include "ui/icon_catalog.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"
#include "ui/ui_constants.h"

#include <QLabel>
#include <QPointer>

#include <memory>

namespace zatra {
namespace {

constexpr int repairAttempts = 10;
constexpr int attemptPauseMs = 1000;
constexpr int successIconSize = 60;

// Results of one attempt.
enum AttemptResult { contextGone = -1, stillUnreachable = 0, repaired = 1 };

// Held by shared_ptr because the attempt started from a host search runs detached and needs it
// across its own suspensions.
struct RepairRun {
    QPointer<QWidget> context;
    // Read before the disconnect; afterwards the service could no longer tell whether there is a
    // tunnel to bring back.
    bool tunnelWasUp = false;
    // The repair's own dialog on top: the loading dialog, later the success dialog.
    ModalHandle dialog;
};

QLabel *errorHeader()
{
    QLabel *header = errorIconLabel();
    header->setObjectName(QStringLiteral("errorHeader"));
    return header;
}

// Brings the tunnel back when the repair took it down.
QCoro::Task<> restoreTunnel(std::shared_ptr<RepairRun> repair)
{
    // A tunnel that is already up again is left alone, so calling this twice does not connect
    // twice.
    const auto tunnel = locator().getIfReady<TunnelService>();
    if (!repair->tunnelWasUp || !tunnel || tunnel->tunneled()) co_return;
    // All three are started before the first is awaited, so they overlap; connect waits until each
    // has ended.
    auto token = tunnel->sendTunnelToken();
    auto hive = tunnel->sendHiveSettings();
    auto routing = tunnel->applyForceRouting();
    co_await token;
    co_await hive;
    co_await routing;
    co_await tunnel->connect(true);
}

QCoro::Task<int> repairAttempt(std::shared_ptr<RepairRun> repair)
{
    // Locals: GCC 12 destroys a temporary inside a co_await expression twice.
    const std::function<void(const QJsonObject &)> ignoreReply = [](const QJsonObject &) {};
    // Read anew on each attempt, so a host chosen since the last one is the one tested.
    const QString host = hostState().chosenHost;
    const std::optional<QJsonObject> result = co_await heartbeatHost(host, ignoreReply);
    // The widget can go while the heartbeat is awaited. The tunnel is still restored, as that does
    // not depend on the page.
    if (!repair->context) {
        co_await restoreTunnel(repair);
        co_return contextGone;
    }
    if (result && isConnectionFailure(*result)) co_return stillUnreachable;
    // Any other answer, or none, means the local connection works.
    co_await restoreTunnel(repair);
    // Tested again because restoring the tunnel suspends too. The loading dialog is closed before
    // its handle is overwritten, or nothing could close it later.
    if (repair->context) {
        repair->dialog.close();
        repair->dialog = openDialog(repairSuccessDialog());
    }
    co_return repaired;
}

// Completes done on both paths, because searchWithAttempt waits on it and an error would otherwise
// leave it waiting forever. After a throw the result is still stillUnreachable, and the error goes
// on to the caller.
QCoro::Task<> attemptInto(std::shared_ptr<RepairRun> repair, engine::Completer<int> done)
{
    int result = stillUnreachable;
    try {
        result = co_await repairAttempt(repair);
    } catch (...) {
        done.complete(result);
        throw;
    }
    done.complete(result);
}

// A new host search whose first winner gets one more attempt; gives that
// attempt's result, or none when no host answered.
QCoro::Task<std::optional<int>> searchWithAttempt(std::shared_ptr<RepairRun> repair)
{
    // Empty until the first host answers, which also marks that the attempt has been started;
    // later calls of onDone then return at once.
    auto extra = std::make_shared<std::optional<engine::Completer<int>>>();
    const std::function<void()> onDone = [repair, extra] {
        if (*extra) return;
        extra->emplace();
        detach(attemptInto(repair, **extra));
    };
    co_await discoverHosts(onDone);
    if (!*extra) co_return std::nullopt;
    // The search can end before the attempt does, so its result is awaited separately.
    const engine::Completer<int> attempt = **extra;
    co_return co_await attempt.future();
}

} // namespace

QWidget *networkProblemDialog(const QStringList &messages, bool offerRepair)
{
    // The builder captures copies, so it does not depend on the caller's arguments still existing
    // when it runs.
    auto *dialog = new PopupDialog([messages, offerRepair] {
        const LocaleService &locale = localeServiceOf();
        PopupOptions options;
        options.header = errorHeader();
        options.title = locale.translate(QStringLiteral("host_get_failed_title"));
        options.titleColor = appTheme().colors.error;
        options.paragraphs = messages;
        // When the button means repair, the icon is the way to decline; otherwise the button
        // itself just dismisses.
        options.showCloseIcon = offerRepair;
        options.dismissText = offerRepair ? locale.translate(QStringLiteral("repair_network"))
                                          : locale.translateFirst({QStringLiteral("retry_hosts_check"), QStringLiteral("popup_dismiss")});
        return options;
    });
    dialog->setObjectName(QStringLiteral("networkProblemDialog"));
    return dialog;
}

QCoro::Task<> showNetworkProblemPrompt(QWidget *context, QList<QJsonObject> failures)
{
    if (failures.isEmpty()) co_return;
    QPointer<QWidget> origin(context);
    QStringList messages;
    bool offerRepair = false;
    for (const QJsonObject &failure : failures) {
        const QJsonValue message = failure.value(QStringLiteral("error")).toObject().value(QStringLiteral("message"));
        // A failure without a text message adds an empty paragraph, so two failures, one with
        // "timeout" and one with no error object, give "timeout" and "".
        messages.append(message.isString() ? message.toString() : QString());
        // One connection failure among them is enough to offer the repair.
        offerRepair = offerRepair || isConnectionFailure(failure);
    }
    const QVariant result = co_await showDialog(networkProblemDialog(messages, offerRepair));
    const bool confirmed = result.metaType() == QMetaType::fromType<bool>() && result.toBool();
    if (!confirmed || !offerRepair || !origin) co_return;
    co_await runNetworkRepair(origin);
    // Runs whatever the repair's outcome was, and the prompt ends without waiting for it.
    detach(retryHostDiscovery());
}

QCoro::Task<> runNetworkRepair(QWidget *context)
{
    if (!context) co_return;
    auto repair = std::make_shared<RepairRun>();
    repair->context = context;
    repair->dialog = showLoadingDialog();
    const auto tunnel = locator().getIfReady<TunnelService>();
    repair->tunnelWasUp = tunnel && tunnel->tunneled();
    if (tunnel) detach(tunnel->disconnect());

    int last = stillUnreachable;
    for (int attempt = 1; attempt <= repairAttempts; ++attempt) {
        last = co_await repairAttempt(repair);
        if (last != stillUnreachable) break;
        // No pause after the last attempt: ten failures mean nine pauses.
        if (attempt < repairAttempts) co_await appDelay(attemptPauseMs);
    }
    // A repaired connection still leads to a search while no API host is known. If no host
    // answers, last keeps the value from the loop.
    if (last == stillUnreachable || !hostState().apiHostKnown) {
        const std::optional<int> extra = co_await searchWithAttempt(repair);
        if (extra) last = *extra;
    }
    // Closed by its handle, so no other dialog is ever closed in its place.
    if (last < repaired) repair->dialog.close();
}

QWidget *repairNetworkDialog()
{
    auto *dialog = new PopupDialog([] {
        const LocaleService &locale = localeServiceOf();
        PopupOptions options;
        options.title = locale.translateFirst({QStringLiteral("repair_network_title"), QStringLiteral("repair_network")});
        options.message = locale.translate(QStringLiteral("repair_network_desc"), {}, QString());
        options.dismissText = locale.translate(QStringLiteral("repair_network"));
        options.showCloseIcon = true;
        return options;
    });
    dialog->setObjectName(QStringLiteral("repairNetworkDialog"));
    return dialog;
}

void onRepairConfirmed(const QVariant &result, QWidget *context)
{
    // The type is tested first because toBool also converts other types: the string "true" would
    // count as consent.
    if (result.metaType() != QMetaType::fromType<bool>() || !result.toBool()) return;
    detach(runNetworkRepair(context));
    logEvent(QStringLiteral("repair_network"));
}

// The widget is watched while the dialog is open; if it goes, the answer is dropped.
QCoro::Task<> confirmNetworkRepair(QWidget *context)
{
    QPointer<QWidget> origin(context);
    const QVariant result = co_await showDialog(repairNetworkDialog());
    if (origin) onRepairConfirmed(result, origin);
}

QWidget *repairSuccessDialog()
{
    auto *dialog = new PopupDialog([] {
        const LocaleService &locale = localeServiceOf();
        PopupOptions options;
        options.header = IconCatalog::label(icon_codes::checkCircle, successIconSize, appTheme().colors.primary);
        options.title = locale.translate(QStringLiteral("repair_network_success_title"));
        options.message = locale.translate(QStringLiteral("repair_network_succes_desc"), {}, QString());
        return options;
    });
    dialog->setObjectName(QStringLiteral("repairSuccessDialog"));
    return dialog;
}

} // namespace zatra
