#pragma once

#include "account/account_page_arguments.h"
#include "ui/page_scaffold.h"

#include <QPointer>
#include <qcoro/qcorotask.h>

#include <optional>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVariantAnimation;

namespace zatra {

class EmailSuggestField;
class LoadingButton;

// The page of route "login": an e-mail address or phone number and a
// password, checked with the service's account check and then signed in. A
// full device list opens the devices page, whose choice signs in again
// through continueSignIn. The last name and password that passed the check
// fill the page next time; a stored password stays masked until the first
// edit replaces it. Main thread.
class LoginPage : public PageScaffold {
    Q_OBJECT
public:
    static constexpr int logoHeight = 145;

    explicit LoginPage(LoginArguments arguments, QWidget *parent = nullptr);

    bool busy() const { return m_busy; }
    bool storedPasswordShown() const { return m_storedPasswordShown; }
    // The sign-in step, also the devices page's login callback: tid given
    // (also empty) shows the loading popup. Completes when the sign-in ended.
    QCoro::Task<> continueSignIn(std::optional<QString> tid);

protected:
    void rebuildPage() override;
    void shown() override { applyFocus(); }
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit LoginPage(LoginArguments arguments, QWidget *column, QWidget *parent);
    void buildColumn(QWidget *column);
    QWidget *labelRow(QLabel *label, QPushButton *link);
    QWidget *passwordRow();
    QWidget *registerRow();

    QCoro::Task<> prefillCredentials();
    QCoro::Task<> refreshConfiguration();
    void applyFocus();
    void passwordEdited();
    void selectStoredPassword();
    void replaceStoredPassword(const QKeyEvent *event);
    void flipPasswordShown();
    void updatePasswordField();

    void submitLogin();
    QCoro::Task<> checkAndSignIn();
    // Stores the credentials, then opens the devices page or signs in while the page lives.
    static QCoro::Task<> accountChecked(QPointer<LoginPage> self, QList<QVariantMap> tokens, QString password, QString name);
    void openDevices(const QList<QVariantMap> &tokens);
    void endBusy();

    void showRecovery();
    void openPasswordRecovery();
    void openRegister();

    LoginArguments m_arguments;
    bool m_busy = false;
    bool m_passwordShown = false;
    bool m_storedPasswordShown = false;
    QString m_storedPassword;
    // Where the prefill puts the focus once the page is shown.
    QPointer<QWidget> m_focusTarget;
    QVariantAnimation *m_controller;
    QLabel *m_title = nullptr;
    QLabel *m_nameLabel = nullptr;
    QPushButton *m_recovery = nullptr;
    EmailSuggestField *m_name = nullptr;
    QLabel *m_passwordLabel = nullptr;
    QPushButton *m_passRecovery = nullptr;
    QLineEdit *m_password = nullptr;
    QToolButton *m_visibility = nullptr;
    LoadingButton *m_button = nullptr;
    QLabel *m_noAccount = nullptr;
    QPushButton *m_register = nullptr;
};

} // namespace zatra
