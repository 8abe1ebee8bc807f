#pragma once

#include "account/account_page_arguments.h"
#include "ui/page_scaffold.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <exception>

class QGridLayout;
class QLabel;
class QProgressBar;
class QTimer;

namespace zatra {

class AccountRequiredPrompt;
class AccountService;
class User;

// The "last_used" line of a device entry: "device_last_used" with the local
// time "yyyy/MM/dd HH:mm", or "device_last_used_unavailable" when the time is
// missing, does not read or lies before 2000-01-01 00:00 local.
QString deviceLastUsedText(const QJsonObject &entry);

// The page of route "unbind": the devices signed in to the account, each with
// an unbind button, the current one marked and named by this system's own
// name and version. With a login callback (the sign-in's full device list)
// the page says the device limit was reached, the list is the extra's and an
// unbind signs in again in that device's place; without one the page fetches
// the list with the status refresh and unbinds by revoking the device's token,
// this device's by signing out.
// A visitor gets the account-required dialog instead. Main thread.
class DevicesPage : public PageScaffold {
    Q_OBJECT
public:
    // How often a refresh held back by another account request looks again.
    static constexpr int heldRefreshMs = 250;

    explicit DevicesPage(DevicesArguments arguments, QWidget *parent = nullptr);

    const QList<QJsonObject> &devices() const { return m_devices; }
    bool loading() const { return m_loading; }

protected:
    void rebuildPage() override;

private:
    explicit DevicesPage(DevicesArguments arguments, QWidget *column, QWidget *parent);
    AccountService *account() const;
    void checkUser();
    QCoro::Task<> refreshDevices(AccountService *service);
    void refreshed(const User &user);
    void refreshFailed(std::exception_ptr error);
    // Rows are keyed by their place in the list they came with, not by their
    // "id", which may be missing or repeated.
    void setDevices(QList<QJsonObject> devices);
    void unbind(quint64 row);
    QCoro::Task<> revoke(AccountService *service, QString id, quint64 row);
    void unbound(quint64 row);
    void unbindFailed(quint64 row);
    void showUnbindError();
    // The row's place in the list; -1 when it has left it.
    qsizetype indexOf(quint64 row) const;
    void setEntryLoading(quint64 row, bool loading);
    void addRow(int row, const QJsonObject &entry, quint64 key);
    QWidget *actionCell(const QJsonObject &entry, quint64 key);
    QWidget *unbindAction(const QJsonObject &entry, quint64 key);

    DevicesArguments m_arguments;
    QList<QJsonObject> m_devices;
    // One key per entry of m_devices, unique for the page's life.
    QList<quint64> m_rowKeys;
    quint64 m_lastRowKey = 0;
    bool m_loading = false;
    bool m_refreshWanted = false;
    bool m_wasSignedIn = false;
    AccountRequiredPrompt *m_accountPrompt = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_limitMessage = nullptr;
    QWidget *m_table = nullptr;
    QGridLayout *m_grid = nullptr;
    QTimer *m_heldRefresh = nullptr;
};

} // namespace zatra
