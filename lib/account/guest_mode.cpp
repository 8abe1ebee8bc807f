#include "account/guest_mode.h"

namespace zatra {

QCoro::Task<> offerGuestMode(GuestFlowHost *, bool) { co_return; }

QCoro::Task<> startGuestMode(GuestFlowHost *, bool) { co_return; }

QCoro::Task<> showAccountRequiredDialog(QWidget *, AccountRequiredOptions) { co_return; }

QCoro::Task<> showGuestStatusDialog(QWidget *) { co_return; }

void followAccountChoice(QWidget *, bool, const QVariant &) {}

} // namespace zatra
