/*
 * Fetches the account's plan periods, sorts them into an enabled and a disabled list, and derives
 * the account's purchase flags from them on the way. loadAccesses awaits the request, then hands
 * the reply to takePeriods; what either throws ends in handleError, which either notifies
 * listeners or signs the user out. A generation counter raised by reset() lets a load that was
 * suspended meanwhile recognise that its result is stale.
 */
#include "account/access_service.h"

#include "account/account_keys.h"
#include "account/account_service.h"
#include "core/api/api_client.h"
#include "core/api/api_constants.h"
#include "core/api/api_exception.h"
#include "core/api/session_end.h"
#include "core/app/async.h"
#include "core/app/root_context.h"
#include "core/app/service_locator.h"
#include "core/l10n/locale_service.h"
#include "ui/view_services.h"

#include <QJsonArray>
#include <QPointer>

namespace zatra {
namespace {

// What the listed periods say of the account, decided period by period.
class PurchaseFlags {
public:
    explicit PurchaseFlags(const std::optional<User> &user) : m_user(user)
    {
        // Without a creation time the answer is fixed here. count() then never reaches
        // isFirstPlan, which dereferences the user and init unchecked.
        if (!user || !user->init) m_newUser = false;
    }

    // For a user with a creation time, the first period counted decides newUser and any further
    // one turns it false: one match gives true, two matches give false.
    void count(const Access &period)
    {
        if (period.rmb > 0) m_neverPurchased = false;
        // A second period makes no new user, whatever the first said.
        if (!m_newUser) m_newUser = isFirstPlan(period);
        else m_newUser = false;
    }

    bool neverPurchased() const { return m_neverPurchased; }
    // None while no period was counted and the user has a creation time.
    std::optional<bool> newUser() const { return m_newUser; }

private:
    // The account's current plan, paid before its creation or less than 2 s after it.
    bool isFirstPlan(const Access &period) const
    {
        if (!period.payTime) return false;
        // Division drops the fraction: paid 1,999 ms after creation gives 1 and passes, 2,000 ms
        // gives 2 and fails. Payment before creation gives zero or less and passes.
        const qint64 secondsAfterCreation = m_user->init->msecsTo(*period.payTime) / 1000;
        return secondsAfterCreation <= 1 && m_user->oid == period.oid;
    }

    const std::optional<User> &m_user;
    bool m_neverPurchased = true;
    std::optional<bool> m_newUser;
};

AccountError unreadable() { return AccountError(QString()); }

} // namespace

AccessService::AccessService(QObject *parent) : QObject(parent) {}

QCoro::Task<> AccessService::loadAccesses(std::optional<QString> token)
{
    if (m_loading) co_return;
    m_loading = true;
    QPointer<AccessService> self(this);
    // Taken before the first suspension, so that a reset() during the request shows up as a
    // difference afterwards.
    const quint64 generation = m_generation;
    std::exception_ptr failure;
    try {
        const std::shared_ptr<ApiClient> client = locator().get<ApiClient>();
        const QJsonObject reply = co_await fetchAccesses(*client, token.value_or(QString()));
        // After a reset the periods belong to an account that is gone.
        if (!self || generation != m_generation) co_return;
        m_lastReply = reply;
        // Emptied before takePeriods, which may throw: an unreadable reply then leaves no periods
        // of an earlier load behind.
        m_enabled.clear();
        m_disabled.clear();
        AccountService *account = rootContext() ? viewService<AccountService>(rootContext()) : nullptr;
        if (!account) throw unreadable();
        takePeriods(reply, *account);
        m_loading = false;
        Q_EMIT changed();
    } catch (...) {
        failure = std::current_exception();
    }
    // A stale load leaves m_loading alone: reset() has already cleared it, and a newer load may
    // have set it again.
    if (!failure || !self || generation != m_generation) co_return;
    m_loading = false;
    handleError(failure);
}

void AccessService::takePeriods(const QJsonObject &reply, AccountService &account)
{
    const QJsonValue entries = reply.value(account::key::accesses);
    // A missing or null member passes and reads as an empty list; any other non-array is an error.
    if (!entries.isUndefined() && !entries.isNull() && !entries.isArray()) throw unreadable();
    const QString language = localeServiceOf().currentLanguage();
    PurchaseFlags flags(account.user());
    // Gathered in locals, so an unreadable entry halfway through throws before the flags or the
    // member lists are touched.
    QList<Access> enabled;
    QList<Access> disabled;
    for (const QJsonValue &entry : entries.toArray()) {
        if (!entry.isObject()) throw unreadable();
        Access period = Access::fromEntry(entry.toObject(), language);
        const QString state = period.state.value_or(QString()).toLower();
        // Skipped before counting, so a period in another state affects neither flag, even if it
        // was paid for.
        if (state != account::period_state::enable && state != account::period_state::disable) continue;
        flags.count(period);
        (state == account::period_state::enable ? enabled : disabled).append(std::move(period));
    }
    // A reply without a listed period says nothing of the account.
    if (!enabled.isEmpty() || !disabled.isEmpty()) {
        account.setNeverPurchased(flags.neverPurchased());
        if (flags.newUser()) account.setNewUser(*flags.newUser());
    }
    sortPeriods(enabled);
    sortPeriods(disabled);
    m_enabled = std::move(enabled);
    m_disabled = std::move(disabled);
}

void AccessService::handleError(std::exception_ptr error)
{
    if (!serviceEndedSession(error) && !refusalEndsSession(error)) {
        Q_EMIT changed();
        return;
    }
    QWidget *context = rootContext();
    if (!context) return;
    AccountService *account = viewService<AccountService>(context);
    if (account && isSignedIn(*account)) {
        // Runs on by itself, since this function cannot await: loadAccesses may complete before
        // the sign-out does.
        detach(account->signOutExpiredDevice());
        return;
    }
    Q_EMIT changed();
}

void AccessService::reset()
{
    // Makes a suspended load drop its result, while clearing m_loading lets a new load start
    // without waiting for it.
    ++m_generation;
    m_loading = false;
    m_lastReply = {};
    m_enabled.clear();
    m_disabled.clear();
}

QCoro::Task<QJsonObject> fetchAccesses(ApiClient &client, QString token)
{
    GetOptions options;
    options.raw = true;
    options.query.append({account::key::token, token});
    const QJsonObject reply = co_await client.apiGet(account::path::accesses, options);
    // A throw here surfaces at the caller's co_await, where loadAccesses catches it.
    okReplyOrThrow(reply);
    co_return reply;
}

} // namespace zatra
