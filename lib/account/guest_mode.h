#pragma once

#include <QColor>
#include <QVariant>
#include <qcoro/qcorotask.h>

class QWidget;

namespace zatra {

// What the guest flow needs of the page that starts it (the home page). The
// host lives as long as its guestContext() widget: the flow calls it only
// while that widget exists.
class GuestFlowHost {
public:
    virtual ~GuestFlowHost() = default;

    // The page; the flow stops where it is gone or no longer shown.
    virtual QWidget *guestContext() = 0;
    // Lets only one guest sign-in run at a time.
    virtual bool guestFlowRunning() const = 0;
    virtual void setGuestFlowRunning(bool running) = 0;
    // Starts the connect flow, as after a guest sign-in begun from the connect control.
    virtual void connectAfterGuest() = 0;
};

struct AccountRequiredOptions {
    QColor barrierColor = QColor(0, 0, 0, 138);
    // From a page that needs an account: the answer replaces it, or closes it.
    bool replace = false;
};

// The guest offer: refreshes the server settings, then offers the trial or
// sends the visitor to sign-in or registration. connectAfter: begun from the
// connect control, so a guest sign-in connects at once. Each flow completes
// when its last dialog has been answered and followed; loading dialogs are
// closed by their handles, also when the page has gone.
QCoro::Task<> offerGuestMode(GuestFlowHost *home, bool connectAfter = false);
// The "guest" ad, then (one at a time) the guest sign-in: on success the node
// list is refreshed and a free node picked silently, then it connects
// (connectAfter, once the node is chosen) or tells of the trial; a failure
// tells why and offers registration and sign-in.
QCoro::Task<> startGuestMode(GuestFlowHost *home, bool connectAfter);
// Completes when the dialog's answer has been followed.
QCoro::Task<> showAccountRequiredDialog(QWidget *context, AccountRequiredOptions options = {});
QCoro::Task<> showGuestStatusDialog(QWidget *home);
// true: registration ("code"); "login" or "code": that route; both in place
// of the current page with replace. Anything else closes the page that holds
// context with replace, else does nothing.
void followAccountChoice(QWidget *context, bool replace, const QVariant &answer);

} // namespace zatra
