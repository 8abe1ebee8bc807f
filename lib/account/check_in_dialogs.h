#pragma once

#include "account/account_dialogs.h"

#include <QString>

namespace zatra {

class PopupDialog;

// The popups of the daily check-in. The result (a warning for the server's
// known refusals, an error for anything else) answers none from its close
// icon; the other two answer true from their dismiss button. Titles follow
// the language.
PopupDialog *checkInResultDialog(ResultLook look, const QString &titleKey, const QString &message);
// The remote "checkin_success_msg", else its translation.
PopupDialog *checkInSuccessDialog();
// The remote "checkin_off_msg", else its translation.
PopupDialog *checkInOffDialog();

} // namespace zatra
