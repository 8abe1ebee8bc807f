#pragma once

#include "ui/popup_dialog.h"

#include <QString>

namespace zatra {

// The popups of the guest trial and of the way to an account. Each answers
// true from its wide dismiss button, "login" from its extra button and none
// from its close icon or an outside tap; the offer answers "guest", "login"
// or "code". Their texts follow the language.

// The offer: the trial, sign-in with an existing account, or registration.
PopupDialog *guestOfferDialog();

// What screens that need an account show to a visitor without one.
class AccountRequiredDialog : public PopupDialog {
    Q_OBJECT
public:
    explicit AccountRequiredDialog(QWidget *parent = nullptr);
};

// For a known user who is not signed in.
PopupDialog *guestStatusDialog();
// The guest request failed; message is what the user reads.
PopupDialog *guestModeFailedDialog(const QString &message);
// The remote "guest_mode_success_msg", else its translation.
PopupDialog *guestModeSuccessDialog();
// The remote "guest_mode_off_msg", else its translation.
PopupDialog *guestModeOffDialog();

} // namespace zatra
