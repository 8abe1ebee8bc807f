/*
 * Loads the price list for one kind of plan, keeps the plans whose method is "point" in sorted
 * order, and announces them with changed(). A load asks the client whether the list is stale,
 * marks it in flight, fetches, and hands the reply to takePlans(), which replaces the held list
 * only once every entry has been read. Failures go to handleError(), which may sign the user out.
 * The service can be destroyed while a request runs, so its members are touched after a wait only
 * if it still exists.
 */
#include "account/plan_service.h"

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

// For replies of the wrong shape; there is no server reason to pass on, so the text is empty.
AccountError unreadable() { return AccountError(QString()); }

} // namespace

PlanService::PlanService(QObject *parent) : QObject(parent) {}

QCoro::Task<LoadOutcome> PlanService::loadPlans(QString kind, QString token, std::optional<std::chrono::milliseconds> maxAge)
{
    if (!locator().isReadyNow<ApiClient>()) co_return LoadOutcome::skipped;
    // The client outlives this service; the in-flight mark is cleared whatever becomes of it.
    const std::shared_ptr<ApiClient> client = locator().get<ApiClient>();
    const QString language = localeServiceOf().currentLanguage();
    const QString fetchKey = account::plansFetchKey + kind;
    StaleOptions stale;
    stale.language = language;
    stale.suffix = kind;
    stale.byServerTime = false;
    stale.maxAge = maxAge;
    if (!client->isStale(account::plansFetchKey, stale)) co_return LoadOutcome::skipped;

    // Set before the first wait, so that a second call made during the request finds the mark and
    // is skipped.
    client->setInFlight(fetchKey, true);
    QPointer<PlanService> self(this);
    std::exception_ptr failure;
    try {
        const QJsonObject reply = co_await fetchPlanPrices(*client, kind, token);
        if (self) takePlans(*client, kind, language, reply);
    } catch (...) {
        // A coroutine cannot wait inside a handler, and the mark must be cleared on both paths, so
        // the error is kept and dealt with below.
        failure = std::current_exception();
    }
    // This must come before the repeated load further down, which would otherwise find its own
    // kind in flight and skip.
    client->setInFlight(fetchKey, false);
    if (!self) co_return LoadOutcome::skipped;
    if (failure) {
        handleError(failure);
        co_return LoadOutcome::failed;
    }
    if (localeServiceOf().currentLanguage() == language) {
        Q_EMIT changed();
        co_return LoadOutcome::loaded;
    }
    // Without a maxAge, so the age of an earlier fetch in the new language cannot hold this one
    // back.
    const LoadOutcome again = co_await loadPlans(kind, token);
    co_return again;
}

void PlanService::takePlans(ApiClient &client, const QString &kind, const QString &language, const QJsonObject &reply)
{
    m_lastReply = reply;
    // The language the reply is in, even when the user switched meanwhile.
    MarkOptions mark;
    mark.suffix = kind;
    mark.language = language;
    client.markFetched(account::plansFetchKey, mark);

    const QJsonValue entries = reply.value(account::key::prices);
    // A missing or null list passes and reads as an empty array, so a "point" reply without prices
    // empties the held plans; a text or number in its place raises.
    if (!entries.isUndefined() && !entries.isNull() && !entries.isArray()) throw unreadable();
    // Built aside: a failed load keeps the plans the service had.
    QList<Plan> plans = kind == account::pointPlanKind ? QList<Plan>() : m_pointPlans;
    for (const QJsonValue &entry : entries.toArray()) {
        if (!entry.isObject()) throw unreadable();
        Plan plan = Plan::fromEntry(entry.toObject());
        if (plan.method == account::pointPlanKind) plans.append(std::move(plan));
    }
    sortPlans(plans);
    m_pointPlans = std::move(plans);
}

void PlanService::handleError(std::exception_ptr error)
{
    // Other failures, such as a lost connection, leave the session alone.
    if (!serviceEndedSession(error) && !refusalEndsSession(error)) return;
    QWidget *context = rootContext();
    if (!context) return;
    AccountService *account = viewService<AccountService>(context);
    if (account && isSignedIn(*account)) detach(account->signOutExpiredDevice());
}

void PlanService::reset()
{
    m_lastReply = {};
    // The plans go even when no client is ready; only the fetch times need one.
    m_pointPlans.clear();
    if (!locator().isReadyNow<ApiClient>()) return;
    const std::shared_ptr<ApiClient> client = locator().get<ApiClient>();
    client->forgetFetchTimes(account::plansFetchKey);
    client->forgetFetchTimes(account::plansFetchKey + account::pointPlanKind);
}

QCoro::Task<QJsonObject> fetchPlanPrices(ApiClient &client, QString kind, QString token)
{
    GetOptions options;
    options.raw = true;
    options.query.append({account::key::method, kind});
    options.query.append({account::key::token, token});
    const QJsonObject reply = co_await client.apiGet(account::path::price, options);
    okReplyOrThrow(reply);
    co_return reply;
}

} // namespace zatra
