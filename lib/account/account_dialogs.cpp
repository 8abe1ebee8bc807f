/*
 * Builds the texts and looks of the account popups and keeps the signed-out notice from being
 * stacked. Overlapping calls of showDeviceLoggedOutOnce share one completer in a function-local
 * static: the first call stores it, shows the dialog and completes it at the end, and later calls
 * wait on it.
 */
#include "account/account_dialogs.h"

#include "core/app/app_context.h"
#include "core/l10n/locale_service.h"
#include "engine/completer.h"
#include "ui/app_theme.h"
#include "ui/error_icon.h"
#include "ui/icon_catalog.h"
#include "ui/popup_dialog.h"
#include "ui/ui_constants.h"

#include <QLabel>

#include <optional>

namespace zatra {

QString remoteOrTranslated(const QString &key)
{
    const std::optional<QString> remote = appConfig().remoteConfig.value(key);
    if (remote && !remote->isEmpty()) return *remote;
    return localeServiceOf().translate(key);
}

PopupOptions resultPopupOptions(ResultLook look, const QString &title)
{
    constexpr int headerIconSize = 60;
    const AppTheme &theme = appTheme();
    PopupOptions options;
    options.title = title;
    switch (look) {
    case ResultLook::success: options.header = IconCatalog::label(icon_codes::checkCircle, headerIconSize, theme.colors.primary); break;
    case ResultLook::warning:
        options.header = IconCatalog::label(icon_codes::infoOutline, headerIconSize, theme.warning);
        options.titleColor = theme.warning;
        break;
    case ResultLook::error:
        options.header = errorIconLabel();
        options.titleColor = theme.colors.error;
        break;
    }
    return options;
}

QWidget *deviceLoggedOutDialog()
{
    auto *dialog = new PopupDialog([] {
        const LocaleService &locale = localeServiceOf();
        PopupOptions options;
        options.header = errorIconLabel();
        options.title = locale.translate(QStringLiteral("device_logged_out_title"));
        options.titleColor = appTheme().colors.error;
        options.message = locale.translate(QStringLiteral("device_logged_out_msg"));
        return options;
    });
    dialog->setObjectName(QStringLiteral("DeviceLoggedOutDialog"));
    return dialog;
}

namespace {

std::optional<engine::Completer<>> &openLoggedOutDialog()
{
    static std::optional<engine::Completer<>> open;
    return open;
}

} // namespace

QCoro::Task<> showDeviceLoggedOutOnce()
{
    auto &open = openLoggedOutDialog();
    if (open) {
        // Copied out of the slot, because the showing call resets the optional while this one is
        // suspended, and a reference into it would then dangle.
        const engine::Completer<> shown = *open;
        co_await shown.future();
        co_return;
    }
    const engine::Completer<> mine;
    // Stored before the first co_await, so that a call arriving while the dialog is up already
    // finds it.
    open = mine;
    // An exception must not skip the lines after the block: the slot would stay filled and later
    // calls would wait on a completer that nobody completes.
    try {
        co_await showDialog(deviceLoggedOutDialog());
    } catch (...) {
        // Closed in any way: the callers go on.
    }
    // Emptied before the waiters are released, so one that calls again on resuming opens a new
    // dialog instead of waiting on a finished one.
    openLoggedOutDialog().reset();
    engine::Completer<> done = mine;
    done.complete();
}

} // namespace zatra
