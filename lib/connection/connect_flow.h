#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

class QWidget;

namespace zatra {

class AccountService;
class GuestFlowHost;
class TunnelService;

// What a tap on the connect control leads to, from the account alone.
enum class ConnectTapAction {
    // The connect flow: a signed-in user, or one with time and data left.
    toggle,
    // No user, or no plan time left: the guest offer, connecting after it.
    guestOffer,
    // Time but no data left: the prompt to sign in or register.
    accountRequired,
};
// A null account counts as no user.
ConnectTapAction connectTapAction(const AccountService *account);

// What happens when the user presses the connect control: who may connect,
// the checks before a start, the settings sent before "on", a cancel while a
// start runs, a stop, the events of each outcome and the dialogs after. It
// holds the home page's run flags and status text.
//
// UI thread only. A run keeps going when the page goes away meanwhile (a
// cancelled start is still stopped and every event is logged); it then
// shows nothing and its flags are no one's.
class ConnectFlow : public QObject {
    Q_OBJECT
public:
    // page: the home page, which owns the flow; guest: its guest side.
    ConnectFlow(QWidget *page, GuestFlowHost *guest);

    bool inProgress() const { return m_state->inProgress; }
    bool cancelRequested() const { return m_state->cancelRequested; }
    // Translation key of the status text under the control.
    const QString &statusKey() const { return m_state->statusKey; }
    // The status rule, from the flags and the tunnel's live state.
    void updateStatusText();

    // The control's tap; waits for nothing.
    void onConnectTap();
    // Cancels, stops or starts; without an account the flow reads the app's.
    // Never raises: a failing step ends the run quietly.
    QCoro::Task<> toggleConnection(AccountService *account = nullptr);
    // Over the page while it is in its navigator's stack; nothing waits for it.
    void showConnectionFailedDialog();
    // The no-location popup; it closes with true from its button.
    static QWidget *noLocationDialog();
    // The top-sites page in its after-connect form, as a modal over the page's navigator.
    void showTopSitesSheet();

Q_SIGNALS:
    // A flag or the status text changed: the page shows it.
    void changed();

private:
    // The run's flags, shared with a running start so it can outlive the page.
    struct RunState {
        bool inProgress = false;
        bool cancelRequested = false;
        QString statusKey = QStringLiteral("disconnected"); // home_status::disconnected
    };
    using State = std::shared_ptr<RunState>;

    // Branch of a tap while a run is under way.
    void requestCancel(const std::shared_ptr<TunnelService> &tunnel);
    // The steps before the sends; false ends the start.
    QCoro::Task<bool> checkBeforeStart(State state, QPointer<AccountService> account);
    QCoro::Task<> runStart(State state, std::shared_ptr<TunnelService> tunnel, QPointer<AccountService> account);
    QCoro::Task<> runStop(std::shared_ptr<TunnelService> tunnel);
    void showNoLocation(const QString &userType);
    void afterConnected();
    bool pageMounted() const;

    // The status rule over the flags and the tunnel as it stands.
    static QString statusOf(const RunState &state);
    // A state update: the flags as they stand, the status text recomputed, listeners told.
    static void publish(const QPointer<ConnectFlow> &self, RunState &state);

    QPointer<QWidget> m_page;
    GuestFlowHost *m_guest;
    State m_state = std::make_shared<RunState>();
};

} // namespace zatra
