#pragma once

#include "account/account_page_arguments.h"
#include "platform/engine/completer.h"
#include "ui/page_scaffold.h"

#include <QPointer>
#include <qcoro/qcorotask.h>

#include <exception>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTimer;
class QToolButton;
class QVariantAnimation;

namespace zatra {

class AccountService;
class LoadingButton;
class PhoneNumberField;
struct CodeRequest;
struct User;

// Whether the page starts in phone mode before its configuration refresh:
// the extra's isPhone, else false with a name and true with a phone value;
// only while phone registration is offered.
bool initialRegisterPhoneMode(const RegisterArguments &arguments);
// Where the pop-back after a success ends: the stack's route names bottom
// first, the page's own index and prev; the count of pages to pop from the
// top. No page named prev below the page: only the page itself. The bottom
// page is never popped.
int pagesToPopBack(const QStringList &routeNames, int pageIndex, const QString &prev);

// The page of route "register": the second step of registering (type
// "register") and of setting a new password ("pass_set"). The user types the
// code the service sent, a password and, for a registration, a referral code
// and the newsletter choice; it can ask for the code again every 60 s. A
// success signs the device in, reloads what the account needs, shows its popup
// and pops back past the route that began the flow. Main thread.
class RegisterPage : public PageScaffold {
    Q_OBJECT
public:
    static constexpr int logoHeight = 100;
    static constexpr int resendSeconds = 60;

    explicit RegisterPage(RegisterArguments arguments, QWidget *parent = nullptr);
    ~RegisterPage() override;

    bool phoneMode() const { return m_phoneMode; }
    bool busy() const { return m_busy; }
    int codeCountdown() const { return m_countdown; }

protected:
    void rebuildPage() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit RegisterPage(RegisterArguments arguments, QWidget *column, QWidget *parent);
    void buildColumn(QWidget *column);
    QLineEdit *addField(QWidget *column, const char *name, QLabel **label);
    QWidget *passwordRow();
    QWidget *newsletterRow();
    bool isRegistration() const;
    QString accountName() const;
    QString storedName() const;

    QCoro::Task<> readAttribution();
    QCoro::Task<> refreshConfiguration();
    void configurationRefreshed();
    void keepDigits();
    void flipMode();
    void flipPasswordShown();

    void askForCode();
    QCoro::Task<> requestCode(AccountService *service, CodeRequest request);
    void tick();
    void codeRequestFailed(const std::exception_ptr &error);

    void submit();
    QCoro::Task<> runSubmit();
    void submitFailed(const std::exception_ptr &error);
    QCoro::Task<> registered(User user);
    QCoro::Task<> passwordSet(User user);
    QCoro::Task<> afterRegistrationSignIn(User user);
    QCoro::Task<> showSuccess();
    void popBack();
    void endBusy();

    RegisterArguments m_arguments;
    bool m_offered = false;
    bool m_phoneMode = false;
    bool m_busy = false;
    bool m_passwordShown = false;
    int m_countdown = 0;
    std::optional<QString> m_channel;
    engine::Completer<> m_attributionRead;
    QTimer *m_ticker;
    QVariantAnimation *m_controller;
    QLabel *m_title = nullptr;
    QLabel *m_accountLabel = nullptr;
    QStackedWidget *m_fields = nullptr;
    QLineEdit *m_email = nullptr;
    PhoneNumberField *m_phone = nullptr;
    QLabel *m_passwordLabel = nullptr;
    QLineEdit *m_password = nullptr;
    QToolButton *m_eye = nullptr;
    QLabel *m_codeLabel = nullptr;
    QLineEdit *m_code = nullptr;
    QLabel *m_notReceived = nullptr;
    QPushButton *m_resend = nullptr;
    QLabel *m_referralLabel = nullptr;
    QLineEdit *m_referral = nullptr;
    QWidget *m_newsletterRow = nullptr;
    QCheckBox *m_newsletter = nullptr;
    QLabel *m_newsletterText = nullptr;
    LoadingButton *m_button = nullptr;
    QPushButton *m_switch = nullptr;
};

} // namespace zatra
