#pragma once

#include "account/account_page_arguments.h"
#include "ui/page_scaffold.h"

#include <QPointer>
#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;
class QStackedWidget;
class QVariantAnimation;

namespace zatra {

class EmailSuggestField;
class LoadingButton;
class PhoneNumberField;

// The type asks for phone registration and the remote "phone_register_status" is "on".
bool phoneRegistrationOffered(const QString &type);
// Whether the page opens asking for a phone number: only while offered; then
// the extra's isPhone for a registration that has one, else whether the
// remote "default_register_method" is "phone".
bool initialPhoneMode(const AccountEntryArguments &arguments);

// The page of route "code", the first step of registering and of setting a
// new password: the user gives an e-mail address or (when the service offers
// it) a phone number and asks for a verification code; once one is on its
// way the register step opens. The configuration refresh of its opening may
// change the mode and the lists. Main thread.
class AccountEntryPage : public PageScaffold {
    Q_OBJECT
public:
    static constexpr int logoHeight = 153;

    explicit AccountEntryPage(AccountEntryArguments arguments, QWidget *parent = nullptr);

    bool phoneMode() const { return m_phoneMode; }
    bool codeSent() const { return m_codeSent; }

protected:
    void rebuildPage() override;
    // In phone mode the phone input takes the focus.
    void shown() override;

private:
    explicit AccountEntryPage(AccountEntryArguments arguments, QWidget *column, QWidget *parent);
    void buildColumn(QWidget *column);
    QWidget *loginRow();
    QString modeWord(bool phone) const;
    QString typeKey(const QString &pattern, bool phone) const;

    QCoro::Task<> refreshConfiguration();
    void configurationRefreshed();
    void submit();
    QCoro::Task<> requestCode();
    void codeRequestFailed(const std::optional<QString> &message);
    QCoro::Task<> showFailure(QString message, bool overLimit);
    void endBusy();
    void openRegisterStep();
    void openLogin();
    void flipMode();

    AccountEntryArguments m_arguments;
    bool m_offered = false;
    bool m_phoneMode = false;
    bool m_codeSent = false;
    bool m_busy = false;
    QVariantAnimation *m_controller;
    QLabel *m_title = nullptr;
    QLabel *m_label = nullptr;
    QStackedWidget *m_fields = nullptr;
    EmailSuggestField *m_email = nullptr;
    PhoneNumberField *m_phone = nullptr;
    LoadingButton *m_button = nullptr;
    QPushButton *m_switch = nullptr;
    QLabel *m_hasAccount = nullptr;
    QPushButton *m_login = nullptr;
};

} // namespace zatra
