#pragma once

#include "core/config/update_offer.h"

#include <QVariant>
#include <qcoro/qcorotask.h>

class QWidget;

namespace zatra {

struct UpdateCheckOptions {
    // Off: the mode is "force" whatever "update_all_channel" holds.
    bool useRemoteMode = true;
    // Refreshes the server configuration first when it is older than 60 s; a
    // failed refresh goes on with the update part held.
    bool refreshConfig = true;
    // A loading dialog meanwhile, and the no-update dialog when nothing is offered.
    bool interactive = true;
};

// The home page's check: the mode "force", the configuration as held, no
// dialog but an offer.
inline constexpr UpdateCheckOptions quietUpdateCheck{.useRemoteMode = false, .refreshConfig = false, .interactive = false};

// One update check at a time ("isUpdating" of appConfig().updateInfo): a
// check asked for while one runs, or while its dialog is open, returns at
// once. Waits up to 30 s (scaled) for the root navigator, then offers the
// update in a dialog over it. Completes once the dialog is shown or the
// check ended; the flag stays set until the update or no-update dialog
// closes and is cleared on every other way out. Main thread.
QCoro::Task<> checkForUpdate(UpdateCheckOptions options = {});

// The offer: the update icon, "update_title", the offer text aligned left and
// the "update_button". A forced one refuses back and outside taps.
QWidget *updateDialog(const UpdateOffer &offer);
// "no_update_title" under the yellow info icon, with the default button.
QWidget *noUpdateDialog();

// Clears "isUpdating". Taken (result true): opens the address when it is a
// web address and logs "in_app_update". A forced offer is checked again
// either way, with the same mode. Waits for none of it.
void onUpdateDialogClosed(const QVariant &result, const UpdateOffer &offer, UpdateModeFrom modeFrom);

} // namespace zatra
