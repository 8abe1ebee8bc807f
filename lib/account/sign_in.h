#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace zatra {

// One sign-in of the login page, once its account check passed or a device
// to release was chosen.
struct SignInStep {
    QString password;
    // Trimmed, as typed.
    QString name;
    // Given (also empty): the loading popup shows while it runs.
    std::optional<QString> tokenId;
    // The login page; once it is gone nothing touches it.
    QPointer<QWidget> page;
    // The route that began the flow.
    QString prev;
    // Ends the page's busy state; called only while the page lives.
    std::function<void()> endBusy;
};

// Signs in through AccountService::signIn. Signed in: the configuration and
// the plan periods are loaded together, "login" is logged, the "login" ad
// shows, the node list refreshes and the flow's pages close
// (popBackAfterSignIn). A failure shows the failure popup; a skipped
// sign-in (another account request holds the busy flag) and the
// device-logged-out sign-out show nothing. The loading popup is closed by its
// handle on every outcome. Completes when all of that has run. Main thread.
QCoro::Task<> continueSignIn(SignInStep step);

// The failure popup of the sign-in flow: red error icon, "login_failed" in
// red and the message.
void showSignInFailure(const QString &message);

// Pops the pages above the route named prev, then that one too; with no page
// of that name, pops only up to and including page. Never pops the last page.
void popBackAfterSignIn(QWidget *page, const QString &prev);

// The "login" event's method for the signed-in name: "email", "phone" or "unknown".
QString loginMethod(const std::optional<QString> &name);

} // namespace zatra
