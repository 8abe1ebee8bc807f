/*
 * Builds the dialogs that end a check-in: refused, succeeded or switched off. Each hands
 * PopupDialog a function that makes its options, so titles are looked up when that function runs
 * and not when the dialog is created. The caller gets a new dialog that isn't open yet and opens
 * it itself.
 */
#include "account/check_in_dialogs.h"

#include "account/account_keys.h"
#include "core/l10n/locale_service.h"
#include "core/l10n/translated.h"
#include "ui/popup_dialog.h"

namespace zatra {
namespace {

// Returns the dialog it was given, so creating and naming fit in one return statement.
PopupDialog *named(PopupDialog *dialog, const QString &name)
{
    dialog->setObjectName(name);
    return dialog;
}

} // namespace

PopupDialog *checkInResultDialog(ResultLook look, const QString &titleKey, const QString &message)
{
    // Captured by value, because the dialog keeps the function after the caller's strings may be
    // gone.
    return named(new PopupDialog([look, titleKey, message] {
                     PopupOptions options = resultPopupOptions(look, translated(titleKey));
                     // Fixed text: running the function again translates the title anew but
                     // repeats this message unchanged.
                     options.message = message;
                     options.hideDismiss = true;
                     options.showCloseIcon = true;
                     // The name follows the look: warning has its own, and any other look passed
                     // in gets the error name.
                     return options;
                 }),
                 look == ResultLook::warning ? QStringLiteral("CheckInWarningDialog") : QStringLiteral("CheckInErrorDialog"));
}

PopupDialog *checkInSuccessDialog()
{
    return named(new PopupDialog([] {
                     PopupOptions options = resultPopupOptions(ResultLook::success, translated(account::check_in::text::successTitle));
                     options.message = remoteOrTranslated(account::check_in::successMsg);
                     return options;
                 }),
                 QStringLiteral("CheckInSuccessDialog"));
}

PopupDialog *checkInOffDialog()
{
    return named(new PopupDialog([] {
                     PopupOptions options = resultPopupOptions(ResultLook::error, translated(account::check_in::text::offTitle));
                     options.message = remoteOrTranslated(account::check_in::offMsg);
                     return options;
                 }),
                 QStringLiteral("CheckInOffDialog"));
}

} // namespace zatra
