#pragma once

class QWidget;

namespace zatra {

// The popup that tells the user the plan ran out: a guest's texts where the
// language has them, else the signed-in user's. Callers show it as a dialog.
QWidget *planExpiredNotice(bool signedIn);

// The home page's check after its first frame: a signed-in user whose plan
// is not free and ends within seven days (whole days, truncated) sees a red
// snack bar for 10 seconds.
void planExpirySnackBar(QWidget *homeContext);

} // namespace zatra
