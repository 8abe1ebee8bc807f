#pragma once

#include <QString>

namespace zatra {

class PopupDialog;

// How a refused check-in is told: a warning for the server's known refusals,
// an error for anything else.
enum class CheckInResultKind { warning, error };

// The popups of the daily check-in. The result answers none from its close
// icon; the other two answer true from their dismiss button. Titles follow
// the language.
PopupDialog *checkInResultDialog(CheckInResultKind kind, const QString &titleKey, const QString &message);
// The remote "checkin_success_msg", else its translation.
PopupDialog *checkInSuccessDialog();
// The remote "checkin_off_msg", else its translation.
PopupDialog *checkInOffDialog();

} // namespace zatra
