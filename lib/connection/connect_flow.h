#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

class QWidget;

namespace zatra {

class AccountService;
class GuestFlowHost;

// What happens when the user presses the connect control: who may connect,
// the checks before a start, the settings sent before "on", a cancel while a
// start runs, a stop, the events of each outcome and the dialogs after. It
// holds the home page's run flags and status text.
class ConnectFlow : public QObject {
    Q_OBJECT
public:
    // page: the home page, which owns the flow; guest: its guest side.
    ConnectFlow(QWidget *page, GuestFlowHost *guest);

    bool inProgress() const { return m_inProgress; }
    bool cancelRequested() const { return m_cancelRequested; }
    // Translation key of the status text under the control.
    const QString &statusKey() const { return m_statusKey; }
    // The status rule, from the flags and the tunnel's live state.
    void updateStatusText();

    // The control's tap; waits for nothing.
    void onConnectTap();
    // Cancels, stops or starts; without an account the flow reads the app's.
    QCoro::Task<> toggleConnection(AccountService *account = nullptr);
    void showConnectionFailedDialog();
    // The no-location popup; it closes with true from its button.
    static QWidget *noLocationDialog();
    void showTopSitesSheet();

Q_SIGNALS:
    // A flag or the status text changed: the page shows it.
    void changed();

private:
    QPointer<QWidget> m_page;
    GuestFlowHost *m_guest;
    bool m_inProgress = false;
    bool m_cancelRequested = false;
    QString m_statusKey = QStringLiteral("disconnected"); // home_status::disconnected
};

} // namespace zatra
