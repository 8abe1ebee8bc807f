/*
 * Defers a page's request for the account-required dialog to the event loop, guarded by one flag
 * that ask sets and show clears when no dialog is needed or once it has ended.
 */
#include "account/account_required_prompt.h"

#include "account/account_service.h"
#include "account/guest_mode.h"
#include "core/app/async.h"

#include <QTimer>
#include <QWidget>

namespace zatra {
namespace {

// Black at 87 %.
const QColor accountBarrier(0, 0, 0, 222);

} // namespace

AccountRequiredPrompt::AccountRequiredPrompt(QWidget *page, AccountService *account) : QObject(page), m_page(page), m_account(account) {}

void AccountRequiredPrompt::ask()
{
    if (m_asking) return;
    m_asking = true;
    QTimer::singleShot(0, this, &AccountRequiredPrompt::show);
}

void AccountRequiredPrompt::show()
{
    if (!m_page || (m_account && isSignedIn(*m_account))) {
        m_asking = false;
        return;
    }
    // The pointers are passed as parameters, which the coroutine keeps, because page and prompt
    // can go while the dialog is open.
    detach([](QPointer<AccountRequiredPrompt> self, QPointer<QWidget> page) -> QCoro::Task<> {
        AccountRequiredOptions options;
        options.replace = true;
        options.barrierColor = accountBarrier;
        co_await showAccountRequiredDialog(page, options);
        if (self) self->m_asking = false;
    }(this, m_page));
}

} // namespace zatra
