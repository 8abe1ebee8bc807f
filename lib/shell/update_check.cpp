/*
 * Carries an update check from the guard flag through the optional configuration refresh to a
 * dialog, and on to what follows when that dialog closes. The flag lives in the shared updateInfo
 * map, and checkForUpdate ties it to a local CheckRun, so leaving the coroutine clears it. Once a
 * dialog is open, a detached coroutine waits for its result and the flag is cleared from there
 * instead. A forced offer that closes starts a new check, so control can go round again.
 */
#include "shell/update_check.h"

#include "core/analytics/analytics_service.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "core/app/root_context.h"
#include "core/config/server_config.h"
#include "core/l10n/locale_service.h"
#include "ui/app_theme.h"
#include "ui/icon_catalog.h"
#include "ui/links.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"
#include "ui/ui_constants.h"

#include <QLabel>
#include <QPointer>

#include <chrono>

namespace zatra {
namespace {

// 60 pauses of 500 ms make up the 30 s limit.
constexpr int contextWaits = 60;
constexpr int contextPauseMs = 500;
constexpr int quietOfferDelayMs = 300;
constexpr auto configMaxAge = std::chrono::seconds(60);
constexpr int updateIconSize = 40;
constexpr int noUpdateIconSize = 60;

const QString updateTitleKey = QStringLiteral("update_title");
const QString updateButtonKey = QStringLiteral("update_button");
const QString hasUpdateKey = QStringLiteral("has_update");
const QString noUpdateTitleKey = QStringLiteral("no_update_title");
const QString updateLinkEvent = QStringLiteral("launch_url_update");
const QString updateTakenEvent = QStringLiteral("in_app_update");

bool updating() { return appConfig().updateInfo.value(update_keys::isUpdating).toBool(false); }
// Written into the map as it stands: an applied configuration may have replaced it meanwhile.
void setUpdating(bool on) { appConfig().updateInfo.insert(update_keys::isUpdating, on); }

// Closes the loading dialog and clears the flag on every way out, a throw
// included, unless a dialog took the flag over.
struct CheckRun {
    ModalHandle loading;
    // Set only after a dialog has opened: if opening throws, the destructor still clears the flag.
    bool flagHandedOver = false;

    CheckRun() = default;
    // A copy would run the destructor twice and could clear the flag while a dialog still relies
    // on it.
    CheckRun(const CheckRun &) = delete;
    CheckRun &operator=(const CheckRun &) = delete;
    ~CheckRun()
    {
        // Also reached when no loading dialog was shown or it is already closed, so close() has to
        // accept both.
        loading.close();
        if (!flagHandedOver) setUpdating(false);
    }
};

QCoro::Task<QPointer<QWidget>> waitForRootContext()
{
    // Looks before it pauses, so a context that is already there costs no delay. After the last
    // pause the result may still be null, which the caller has to test.
    for (int waits = 0; !rootContext() && waits < contextWaits; ++waits) co_await appDelay(contextPauseMs);
    QPointer<QWidget> context(rootContext());
    co_return context;
}

// Runs detached and outlives its caller, so the handle and the offer are taken by value;
// references would dangle after the first suspension.
QCoro::Task<> afterUpdateDialog(ModalHandle dialog, UpdateOffer offer, UpdateModeFrom modeFrom)
{
    const QVariant result = co_await dialog.result();
    onUpdateDialogClosed(result, offer, modeFrom);
}

QCoro::Task<> afterNoUpdateDialog(ModalHandle dialog)
{
    co_await dialog.result();
    setUpdating(false);
}

// The offer takes the flag over until it closes.
void showOffer(CheckRun &run, QWidget *context, const UpdateOffer &offer, UpdateModeFrom modeFrom)
{
    ModalOptions options;
    options.barrierDismissible = !offer.forced;
    options.allowBack = !offer.forced;
    const ModalHandle dialog = Navigator::of(context)->openModal(updateDialog(offer), options);
    run.flagHandedOver = true;
    detach(afterUpdateDialog(dialog, offer, modeFrom));
}

void answerNoUpdate(CheckRun &run)
{
    // Closed before the next dialog opens, so that the two don't stack.
    run.loading.close();
    const ModalHandle dialog = openDialog(noUpdateDialog());
    run.flagHandedOver = true;
    detach(afterNoUpdateDialog(dialog));
}

} // namespace

QCoro::Task<> checkForUpdate(UpdateCheckOptions options)
{
    // Nothing suspends between this test and setting the flag, so two checks on the main thread
    // can't both get past it.
    if (updating()) co_return;
    setUpdating(true);
    CheckRun run;
    const QPointer<QWidget> context = co_await waitForRootContext();
    if (options.interactive && context) run.loading = showLoadingDialog();
    if (options.refreshConfig) {
        RefreshOptions refresh;
        refresh.maxAge = configMaxAge;
        co_await refreshServerConfig(refresh);
    }
    const UpdateModeFrom modeFrom = options.useRemoteMode ? UpdateModeFrom::remoteConfig : UpdateModeFrom::forced;
    // Tested only after the refresh, so the configuration is renewed even without a context. The
    // QPointer also turns null if the widget was destroyed during the wait.
    if (!context) co_return;
    // Reads updateInfo here, not earlier, because the refresh may have replaced the map.
    const std::optional<UpdateOffer> offer =
        updateOffer(appConfig().updateInfo, AppConfig::appVersion(), updateMode(modeFrom), localeServiceOf().currentLanguage());
    if (!offer) {
        if (options.interactive) answerNoUpdate(run);
        co_return;
    }
    if (options.interactive) run.loading.close();
    else co_await appDelay(quietOfferDelayMs);
    // The quiet path has just suspended for 300 ms, in which the widget may have gone, hence the
    // second test.
    if (context) showOffer(run, context, *offer, modeFrom);
}

QWidget *updateDialog(const UpdateOffer &offer)
{
    // The offer is captured by copy, so the callback doesn't depend on the caller's reference.
    auto *dialog = new PopupDialog([offer] {
        const LocaleService &locale = localeServiceOf();
        PopupOptions options;
        options.header = IconCatalog::label(icon_codes::systemUpdate, updateIconSize, appTheme().colors.primary);
        options.title = locale.translate(updateTitleKey);
        options.message =
            locale.translate(hasUpdateKey, {{QStringLiteral("new_version"), offer.version}, {QStringLiteral("message"), offer.message}});
        options.textAlign = Qt::AlignLeft;
        options.dismissText = locale.translate(updateButtonKey);
        return options;
    });
    dialog->setObjectName(QStringLiteral("updateDialog"));
    if (offer.forced) dialog->setProperty(refusesBackProperty, true);
    return dialog;
}

QWidget *noUpdateDialog()
{
    auto *dialog = new PopupDialog([] {
        PopupOptions options;
        options.header = IconCatalog::label(icon_codes::infoOutline, noUpdateIconSize, appTheme().warning);
        options.title = localeServiceOf().translate(noUpdateTitleKey);
        options.titleColor = appTheme().warning;
        return options;
    });
    dialog->setObjectName(QStringLiteral("noUpdateDialog"));
    return dialog;
}

void onUpdateDialogClosed(const QVariant &result, const UpdateOffer &offer, UpdateModeFrom modeFrom)
{
    // Has to come first: the check started below for a forced offer would otherwise find the flag
    // set and return at once.
    setUpdating(false);
    // Only a real bool counts. A text "true" would also convert to true, so the type is compared
    // before the value.
    const bool taken = result.metaType() == QMetaType::fromType<bool>() && result.toBool();
    if (taken && updateAddressOpens(offer.address)) {
        LinkOptions link;
        link.type = updateLinkEvent;
        detach(openLink(offer.address, link));
    }
    // Only the mode is carried over; refreshConfig and interactive keep their default of true.
    // After a quiet check with a forced offer, the repeat thus refreshes the configuration and
    // shows the loading dialog.
    if (offer.forced) {
        UpdateCheckOptions again;
        again.useRemoteMode = modeFrom == UpdateModeFrom::remoteConfig;
        detach(checkForUpdate(again));
    }
    if (taken) logEvent(updateTakenEvent);
}

} // namespace zatra
