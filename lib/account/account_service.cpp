/*
 * Keeps the current user in step with the service, the secure store and the rest of the app. A
 * server reply is checked and turned into a User, which setUser publishes before it is written to
 * the store; failures of refresh and revocation meet in handleAccountError, which gives the caller
 * an error or starts the logged-out path. Sign-out moves m_signInGeneration, and requests compare
 * it with the value they took at their start to notice that their answer is out of date.
 * Coroutines that use the service after a wait hold it through a QPointer, since it can be
 * destroyed meanwhile.
 */
#include "account/account_service.h"

#include "account/access_service.h"
#include "account/account_dialogs.h"
#include "account/account_keys.h"
#include "account/plan_service.h"
#include "account/plan_used_up.h"
#include "core/analytics/analytics_service.h"
#include "core/api/api_client.h"
#include "core/api/api_constants.h"
#include "core/api/api_exception.h"
#include "core/api/session_end.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "core/app/root_context.h"
#include "core/app/service_locator.h"
#include "core/hosts/host_state.h"
#include "core/l10n/locale_service.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_storage.h"
#include "ui/format_bytes.h"
#include "ui/view_services.h"

#include <QPointer>
#include <QRegularExpression>

#include <array>
#include <cmath>

namespace zatra {
namespace {

// A function-local static is built at its first use, so it does not depend on the order in which
// other globals are initialised.
std::optional<User> &publishedUser()
{
    static std::optional<User> user;
    return user;
}

// The service whose user is published; its end takes the user along.
const AccountService *publisher = nullptr;

// Gives null while the service is not ready, so callers must test the result and cope without it.
template<typename Service>
std::shared_ptr<Service> serviceIfReady()
{
    return locator().isReadyNow<Service>() ? locator().get<Service>() : nullptr;
}

QString reasonOf(const User &user) { return user.data.value(account::key::reason).toString(); }

// The revocation id of the sign-in: a whole number, else none.
std::optional<QString> tokenIdOf(const std::optional<User> &user)
{
    // Missing and malformed ids differ: no user, or an id that is absent or null, gives the empty
    // text, while 12.5 or "a1" gives none. signOut revokes in neither case.
    if (!user) return QString();
    const QJsonValue id = user->data.value(account::key::token).toObject().value(account::key::id);
    if (id.isUndefined() || id.isNull()) return QString();
    // The finiteness test is needed because infinity equals its own truncation.
    if (id.isDouble() && std::trunc(id.toDouble()) == id.toDouble() && std::isfinite(id.toDouble())) return jsonNumberText(id);
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (id.isString() && digits.match(id.toString()).hasMatch()) return id.toString();
    return std::nullopt;
}

// What an administrator keeps at sign-out: the identity and roles, no status data and no token.
User keptIdentity(const User &user)
{
    // Without status data the stored record no longer counts as a user to restore: loadStoredUser
    // takes only the roles from it at the next start.
    QJsonObject stored = user.toJson().toJsonObject();
    stored.remove(account::key::data);
    stored.insert(account::key::token, QString());
    stored.insert(account::key::tokens, QJsonArray());
    return User::fromStored(stored);
}

GetOptions statusOptions(const StatusQuery &query)
{
    GetOptions options;
    options.raw = true;
    // A gateway's page, a cut body or an HTTP error is no word of the service on the session.
    options.rawOnSuccess = true;
    options.query.append({account::key::token, query.token});
    // A flag that is off is left out of the query, not sent as "0".
    if (query.devices) options.query.append({QStringLiteral("devices"), QStringLiteral("1")});
    if (query.used) options.query.append({QStringLiteral("used"), QStringLiteral("1")});
    if (query.node) options.query.append({QStringLiteral("node"), *query.node});
    return options;
}

QueryFields tokenDeleteFields(const QString &token, const QString &tokenId)
{
    QueryFields fields;
    fields.append({account::key::token, token});
    fields.append({QStringLiteral("tid"), tokenId});
    return fields;
}

} // namespace

// The checks run from the reply as a whole to its parts: an error answer, then the service's
// verdict on the session, then member types, then the token. Past the verdict with Status, the
// reply is either ok or refused only because plan time or data is used up, and such a user is
// still accepted.
User userFromStatusReply(QJsonObject reply, const QString &sentToken, const QString &path, StatusCheck check)
{
    answerOrThrow(reply);
    // The service's word on the session comes first: a refusal needs no user record.
    if (check == StatusCheck::Status && !statusIsOk(reply)) {
        const QString reason = refusalReason(reply);
        if (reasonEndsSession(reason)) throw AccountError::refusedBy(reply);
        const QJsonValue uid = reply.value(account::key::user).toObject().value(account::key::uid);
        // The uid may come as a number or as text, so both are brought to text. A missing uid
        // becomes empty and is treated like 0: nobody stands behind the token.
        const QString uidText = uid.isDouble() ? jsonNumberText(uid) : uid.toString();
        if (uidText.isEmpty() || uidText == QLatin1String("0")) {
            // No user behind the token: the service's word that the session is over.
            AccountError ended(api::reason::invalidToken);
            // The reason has to be set besides the message, because serviceEndedSession looks at
            // the reason alone.
            ended.reason = ended.message;
            throw ended;
        }
        if (!reasonSaysUsedUp(reason)) throw AccountError::refusedBy(reply);
    }
    // A wrong member refuses a user record before anything else is read from it.
    acceptedUser(User::readStatusReply(reply), path);
    const QJsonValue tokenValue = reply.value(account::key::token);
    if (check == StatusCheck::None && !tokenValue.isObject()) return User::fromStatusReply(reply);
    // The empty message is deliberate input for handleAccountError, which replaces it with the
    // translated text for an unexpected error.
    if (!tokenValue.isObject()) throw AccountError(QString());
    QJsonObject token = tokenValue.toObject();
    const QJsonValue given = token.value(account::key::token);
    if (!given.isString() || given.toString().isEmpty()) {
        // isSignedIn needs a token that is not empty, so the one the request was sent with fills
        // the gap. The object is a copy of the reply's member and must be inserted back to take
        // effect.
        token.insert(account::key::token, sentToken);
        reply.insert(account::key::token, token);
    }
    return User::fromStatusReply(reply);
}

void resetPlanServices()
{
    if (!rootContext()) return;
    if (auto *accesses = viewService<AccessService>(rootContext())) accesses->reset();
    if (auto *plans = viewService<PlanService>(rootContext())) plans->reset();
}

// Leaves reason unset, so serviceEndedSession answers false for such an error whatever its message
// says.
AccountError::AccountError(const QString &message) : std::runtime_error(message.toStdString()), message(message) {}

AccountError AccountError::refusedBy(const QJsonObject &reply)
{
    AccountError refusal(refusalReason(reply));
    refusal.reason = refusal.message;
    return refusal;
}

// Returns the very reference it was given, so the result must not be kept when the argument was a
// temporary.
const QJsonObject &okReplyOrThrow(const QJsonObject &reply)
{
    answerOrThrow(reply);
    if (!statusIsOk(reply)) throw AccountError::refusedBy(reply);
    return reply;
}

RefusedReply::RefusedReply(const QString &reason) : std::runtime_error(reason.toStdString()) {}

User acceptedUser(const UserReading &reading, const QString &path)
{
    // A wrong member named uid is logged as "wrong type: uid", one with an empty name as "wrong
    // type: ?". Logging happens before the throw, which lets refreshUserStatus drop a RefusedReply
    // silently.
    if (!reading.wrongMember) return reading.user;
    const QString reason = QStringLiteral("wrong type: ") + (reading.wrongMember->isEmpty() ? QStringLiteral("?") : *reading.wrongMember);
    logEvent(api::event::errorAppApi, {{api::key::url, path}, {api::key::reason, reason}, {api::key::code, api::code::other}});
    throw RefusedReply(reason);
}

bool serviceEndedSession(const std::exception_ptr &error)
{
    // An exception_ptr can only be examined by rethrowing it. A null pointer or another exception
    // type ends in false.
    try {
        if (error) std::rethrow_exception(error);
    } catch (const AccountError &exception) {
        return exception.reason && reasonEndsSession(*exception.reason);
    } catch (...) {}
    return false;
}

// A RefusedReply gives none here, so its technical text does not reach the user through
// handleAccountError.
std::optional<QString> accountErrorMessage(const std::exception_ptr &error)
{
    try {
        if (error) std::rethrow_exception(error);
    } catch (const ApiException &exception) {
        return exception.message;
    } catch (const AccountError &exception) {
        return exception.message;
    } catch (...) {}
    return std::nullopt;
}

AccountService::AccountService(QObject *parent) : QObject(parent)
{
    // The pointer and the completer are parameters, not captures: parameters live in the
    // coroutine's frame, while captures would die with the temporary lambda at the first wait. If
    // the service goes during the load, the future is still completed, without a user.
    detach([](QPointer<AccountService> self, engine::Completer<std::optional<User>> load) -> QCoro::Task<> {
        std::optional<User> user;
        if (self) user = co_await self->loadStoredUser();
        load.complete(std::move(user));
    }(this, m_load));
}

AccountService::~AccountService()
{
    // Another service may have published its own user since; that one must stay.
    if (publisher != this) return;
    publishedUser().reset();
    publisher = nullptr;
}

std::shared_ptr<Preferences> AccountService::preferences() const { return serviceIfReady<Preferences>(); }

void AccountService::setUser(std::optional<User> user)
{
    // The old uid and type must be read before m_user is replaced, since userTypeName works from
    // the service's present state.
    const std::optional<QString> oldUid = m_user ? m_user->uid : std::nullopt;
    const QString oldType = userTypeName(*this);
    m_user = std::move(user);
    publishedUser() = m_user;
    publisher = this;
    const QString type = userTypeName(*this);

    const auto analytics = serviceIfReady<AnalyticsService>();
    const std::optional<QString> uid = m_user ? m_user->uid : std::nullopt;
    // The id is also sent when analytics has none yet, which covers a user set before analytics
    // was ready.
    if (analytics && (uid != oldUid || !analytics->userProperties().contains(QStringLiteral("uid")))) analytics->setAnalyticsUserId(uid);
    // This also holds while analytics is not ready or lacks the type property, so typeChanged can
    // be emitted with an unchanged type and its listeners must bear repeats.
    if (type != oldType || !analytics || !analytics->userProperties().contains(account::userTypeProperty)) {
        if (const auto client = serviceIfReady<ApiClient>()) {
            MarkOptions everyLanguage;
            everyLanguage.forgetAll = true;
            client->markFetched(account::nodeListFetchKey, everyLanguage);
        }
        userTypeChanged(type);
    }
    Q_EMIT userSet();
}

void AccountService::userTypeChanged(const QString &type)
{
    Q_EMIT typeChanged(type);
    if (const auto analytics = serviceIfReady<AnalyticsService>()) analytics->setUserProperty(account::userTypeProperty, type);
}

QCoro::Task<> AccountService::persistUser(User user) { co_await secureWrite(securekey::user, user.toJson().toJsonText()); }

bool AccountService::isNewUser() const
{
    if (!m_isNewUser) {
        const auto prefs = preferences();
        // The fallback is not cached, so a call made before the preferences are ready does not fix
        // the answer at false; a later call reads the stored value.
        if (!prefs) return false;
        m_isNewUser = prefs->getBool(prefkey::isNewUser).value_or(false);
    }
    return *m_isNewUser;
}

bool AccountService::userNeverPurchased() const
{
    if (!m_userNeverPurchased) {
        const auto prefs = preferences();
        if (!prefs) return false;
        m_userNeverPurchased = prefs->getBool(prefkey::userNeverPurchased).value_or(false);
    }
    return *m_userNeverPurchased;
}

void AccountService::setNewUser(bool value) { setTypeFlag(m_isNewUser, prefkey::isNewUser, value); }

void AccountService::setNeverPurchased(bool value) { setTypeFlag(m_userNeverPurchased, prefkey::userNeverPurchased, value); }

void AccountService::setTypeFlag(std::optional<bool> &flag, const QString &preference, bool value)
{
    // The flag is a reference to one of the two members userTypeName reads, so the names before
    // and after show whether it matters. For a guest, setNewUser(true) leaves the type at "guest":
    // the flag changes in memory, but nothing is stored or announced.
    const QString before = userTypeName(*this);
    flag = value;
    const QString after = userTypeName(*this);
    // An unchanged type keeps the preference as it was.
    if (after == before) return;
    userTypeChanged(after);
    const auto prefs = preferences();
    if (!prefs) return;
    // False is stored as absence, which the getters read back as false.
    if (value) prefs->setBool(preference, true);
    else prefs->remove(preference);
}

QCoro::Task<std::optional<User>> AccountService::loadStoredUser()
{
    QPointer<AccountService> self(this);
    const quint64 generation = m_signInGeneration;
    std::optional<QJsonValue> stored;
    try {
        stored = co_await secureReadJson(securekey::user);
    } catch (...) {
        // An unreadable store leaves the current user as it is.
    }
    if (!self) co_return std::nullopt;
    // A sign-out while the keyring answered wins over what it gave.
    if (stored && stored->isObject() && generation == m_signInGeneration) {
        User user = User::fromStored(stored->toObject());
        // This is the form an administrator's sign-out leaves behind. It supplies roles but does
        // not touch the current user.
        if (user.data.isEmpty()) {
            m_storedRoles = user.roles;
        } else {
            setUser(std::move(user));
            Q_EMIT changed();
        }
    }
    // A copy first: GCC 12 moves from a member named in co_return.
    std::optional<User> current = m_user;
    co_return current;
}

StatusQuery AccountService::statusQueryFor(const StatusRefresh &options) const
{
    StatusQuery query;
    // An explicit token wins over the user's own; with neither, the query carries an empty token.
    if (options.token) query.token = *options.token;
    else if (m_user) query.token = m_user->token;
    query.devices = options.devices;
    query.used = options.used;
    query.node = options.node;
    return query;
}

QCoro::Task<AccountResult<User>> AccountService::refreshUserStatus(StatusRefresh options)
{
    using Result = AccountResult<User>;
    // Taken before the request goes out and stored only on success, so the age counts from
    // sending. With maxAge one minute and a last refresh at 12:00:00, a call at 12:00:30 is
    // skipped and one at 12:01:00 is sent.
    const QDateTime started = AppClock::now();
    if (options.maxAge && m_lastStatusRefresh && m_lastStatusRefresh->addMSecs(options.maxAge->count()) > started)
        co_return Result::endedWith(AccountRequestOutcome::skipped);
    QPointer<AccountService> self(this);
    const quint64 generation = m_signInGeneration;
    const StatusQuery query = statusQueryFor(options);
    std::exception_ptr failure;
    try {
        const std::shared_ptr<ApiClient> client = locator().get<ApiClient>();
        const User user = co_await fetchUserStatus(*client, query);
        // A sign-out during the request has cleared the user; setting this answer would sign them
        // in again.
        if (!self || generation != m_signInGeneration) co_return Result::endedWith(AccountRequestOutcome::signedOut);
        // The flags must be in place before setUser, whose comparison of types then already sees
        // "new" for a signed-in user.
        if (options.markNew) {
            setNewUser(true);
            setNeverPurchased(true);
            // Marked before the user is set, while the type name cannot change,
            // so setTypeFlag stored neither.
            if (const auto prefs = preferences()) {
                prefs->setBool(prefkey::isNewUser, true);
                prefs->setBool(prefkey::userNeverPurchased, true);
            }
        }
        setUser(user);
        co_await persistUser(user);
        if (!self) co_return Result::endedWith(AccountRequestOutcome::signedOut);
        m_lastStatusRefresh = started;
        if (reasonSaysUsedUp(reasonOf(user))) Q_EMIT planUsedUp();
        if (options.endsAccountRequest) releaseBusy();
        Q_EMIT changed();
        co_return Result::doneWith(user);
    } catch (const RefusedReply &) {
        // Logged where it was refused; the previous user stands.
        co_return Result::endedWith(AccountRequestOutcome::skipped);
    } catch (...) {
        failure = std::current_exception();
    }
    // The failure of a request sent before a sign-out is dropped too, so it cannot bring up an
    // error for a session that is already over.
    if (!self || generation != m_signInGeneration) co_return Result::endedWith(AccountRequestOutcome::signedOut);
    if (options.endsAccountRequest) releaseBusy();
    AccountErrorHandling handling;
    handling.detectLogout = options.detectLogout;
    // A null error from handleAccountError becomes signedOut, any other becomes failed.
    co_return Result::told(handleAccountError(failure, handling));
}

QCoro::Task<> AccountService::signOut(SignOutOptions options)
{
    // Nothing at all happens here without a known host: onDone is not called and no signal is
    // emitted.
    if (!hostState().apiHostKnown) co_return;
    QPointer<AccountService> self(this);
    // The token, its id and the identity to keep are copied first, because setUser(std::nullopt)
    // below takes away the user they come from.
    const std::optional<QString> tokenId = tokenIdOf(m_user);
    const QString token = m_user ? m_user->token : QString();
    std::optional<User> kept;
    if (isAdmin(*this)) kept = keptIdentity(*m_user);
    // Moved before the first wait, so an answer that arrives while the store is being cleared
    // already counts as out of date.
    ++m_signInGeneration;
    setUser(std::nullopt);
    pointsHistory.clear();

    try {
        if (kept) co_await persistUser(*kept);
        else co_await secureDelete(securekey::user);
    } catch (...) {
        // Sign-out goes on whatever the store says.
    }
    if (!self) co_return;
    PendingSteps disconnecting;
    // Listeners add their steps while the signal is being emitted; the steps are awaited further
    // down, after the plans are reset and the revocation is started.
    Q_EMIT signingOut(disconnecting);
    resetPlanServices();
    // Detached, so a slow or failing server does not hold up the sign-out. Both an empty and a
    // malformed id skip it.
    if (!options.skipRevocation && tokenId && !tokenId->isEmpty()) detach(revokeSignedOutToken(*tokenId, token));
    co_await awaitEach(disconnecting.take());
    if (!self) co_return;
    if (options.onDone) options.onDone();
    // onDone may have destroyed the service, hence the new check before the signal.
    if (self) Q_EMIT changed();
}

QCoro::Task<> AccountService::signOutWithoutTokenRevocation()
{
    SignOutOptions options;
    options.skipRevocation = true;
    co_await signOut(std::move(options));
}

// The user is gone already, so this sets nothing, and it is not held back
// by another account request's busy flag.
QCoro::Task<> AccountService::revokeSignedOutToken(QString tokenId, QString token)
{
    // Uses only its own copies and no member, so it can finish after the service is gone.
    try {
        const auto client = locator().get<ApiClient>();
        co_await fetchTokenDelete(*client, token, tokenId);
    } catch (...) {
        // The server forgets stale tokens by itself.
    }
}

QCoro::Task<AccountResult<User>> AccountService::revokeToken(QString tokenId, RevokeOptions options)
{
    using Result = AccountResult<User>;
    // Returning here must not release the flag, which belongs to the request that is still
    // running.
    if (!claimBusy()) co_return Result::endedWith(AccountRequestOutcome::skipped);
    QPointer<AccountService> self(this);
    const quint64 generation = m_signInGeneration;
    QString token;
    if (options.token) token = *options.token;
    else if (m_user) token = m_user->token;

    std::exception_ptr failure;
    try {
        const std::shared_ptr<ApiClient> client = locator().get<ApiClient>();
        const User user = co_await fetchTokenDelete(*client, token, tokenId);
        if (!self) co_return Result::endedWith(AccountRequestOutcome::signedOut);
        // After a sign-out, or for a user who is not signed in, the answer is not set or stored,
        // yet the revocation still counts as done. Success does not emit changed, so the caller
        // has to act on the result.
        if (generation == m_signInGeneration && isSignedIn(*this)) {
            setUser(user);
            co_await persistUser(user);
            if (!self) co_return Result::endedWith(AccountRequestOutcome::signedOut);
        }
        releaseBusy();
        co_return Result::doneWith(user);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return Result::endedWith(AccountRequestOutcome::signedOut);
    // Released before the error is handled, because that may emit changed and listeners should
    // then find the service free.
    releaseBusy();
    co_return Result::told(handleAccountError(failure));
}

bool AccountService::claimBusy()
{
    // Test and set have no wait between them, which on a single thread is enough to let just one
    // request through.
    if (m_busy) return false;
    m_busy = true;
    return true;
}

std::exception_ptr AccountService::handleAccountError(std::exception_ptr error, AccountErrorHandling handling)
{
    std::optional<QString> message = accountErrorMessage(error);
    // Errors without a usable message, such as a RefusedReply or a foreign exception, are replaced
    // by an AccountError the caller can show. The replacement has no reason, so
    // serviceEndedSession does not take it for an ended session.
    if (!message || message->isEmpty()) {
        message = localeServiceOf().translate(account::unexpectedErrorKey);
        error = std::make_exception_ptr(AccountError(*message));
    }
    const bool loggedOut = handling.detectLogout && (serviceEndedSession(error) || refusalEndsSession(error));
    // A user who is no longer signed in has no session to end; the error then goes back to the
    // caller like any other.
    if (loggedOut && isSignedIn(*this)) {
        ++m_sessionEndsNoticed;
        if (rootContext()) detach(signOutExpiredDevice());
        // Null tells the caller to show nothing, since the logged-out path speaks to the user
        // instead.
        return nullptr;
    }
    if (handling.notify) Q_EMIT changed();
    return error;
}

QCoro::Task<> AccountService::signOutExpiredDevice()
{
    QPointer<AccountService> self(this);
    // Several callers can wait on the same dialog. A sign-out that goes ahead moves the generation
    // before its own first wait, so the first caller to resume makes the others stop at the check.
    const quint64 generation = m_signInGeneration;
    co_await showDeviceLoggedOutOnce();
    // Whoever noticed the expiry first has signed out already.
    if (!self || generation != m_signInGeneration) co_return;
    co_await signOutWithoutTokenRevocation();
}

bool isSignedIn(const AccountService &service)
{
    const auto &user = service.user();
    if (!user || !user->uid || user->uid->isEmpty() || *user->uid == QLatin1String("0")) return false;
    if (!user->name || user->name->isEmpty() || user->token.isEmpty()) return false;
    return statusIsOk(user->data) || reasonSaysUsedUp(reasonOf(*user));
}

bool isAdmin(const AccountService &service) { return service.user() && service.user()->roles.contains(QStringLiteral("admin")); }

// The order of tests decides: "new" wins over any plan, then a plan with used-up data or time
// falls back to free, and free splits by purchase history. A signed-in user of type "plus" with
// 500 ms left counts as free, and becomes "free_purchased" unless marked as never having bought.
QString userTypeName(const AccountService &service)
{
    const auto &user = service.user();
    if (!isSignedIn(service)) return user ? account::type::guest : account::type::anonymous;
    if (service.isNewUser()) return account::type::newUser;
    const QString reason = reasonOf(*user);
    QString type = user->type.isEmpty() ? account::type::free : user->type;
    if (reasonSaysUsedUp(reason) || remainingTime(service) < std::chrono::seconds(1)) type = account::type::free;
    if (type == account::type::free && !service.userNeverPurchased()) return account::type::freePurchased;
    return type;
}

std::chrono::milliseconds remainingTime(const AccountService &service)
{
    const auto &user = service.user();
    if (!user) return {};
    const QDateTime now = AppClock::now();
    // A user without an end time is given the present moment, which makes the time left zero.
    const QDateTime end = user->endTime.value_or(now);
    if (!end.isValid() || !now.isValid()) return {};
    const std::chrono::milliseconds left(now.msecsTo(end));
    // An end 90 s ahead gives 90000 ms; one 400 ms ahead or in the past gives zero, so callers
    // never see a negative span.
    return left < std::chrono::seconds(1) ? std::chrono::milliseconds() : left;
}

QString dataLeftText(const AccountService &service)
{
    const auto &user = service.user();
    if (!user) return QStringLiteral("0 B");
    if (!user->flow) return QStringLiteral("∞");
    const double flow = *user->flow;
    try {
        // formatBytes throws for sizes outside its table, at either end, and the handler tells the
        // two apart by the size.
        if (flow > 0) return formatBytes(flow);
    } catch (...) {
        // Beyond the table is still data left: its count in the largest unit.
        if (flow >= 1) return QString::number(std::floor(flow / std::ldexp(1.0, 80) + 0.5), 'f', 0) + QStringLiteral(" YB");
        // Under one byte shows as none.
    }
    return QStringLiteral("0 B");
}

// Written as a negated comparison so that a flow that is not a number counts as used up, in line
// with the "0 B" of dataLeftText. An absent flow means unlimited and is not used up.
bool dataUsedUp(const User &user) { return user.flow && !(*user.flow > 0); }

bool dataUsedUp(const AccountService &service)
{
    const auto &user = service.user();
    return !user || dataUsedUp(*user);
}

// The query is taken by value because it is read again after the wait. The client is only a
// reference, so the caller must keep it alive until the task ends, as refreshUserStatus does with
// its shared pointer.
QCoro::Task<User> fetchUserStatus(ApiClient &client, StatusQuery query)
{
    const GetOptions options = statusOptions(query);
    const QJsonObject reply = co_await client.apiGet(account::path::status, options);
    co_return userFromStatusReply(reply, query.token, account::path::status);
}

QCoro::Task<User> fetchTokenDelete(ApiClient &client, QString token, QString tokenId)
{
    GetOptions options;
    options.query = tokenDeleteFields(token, tokenId);
    const QJsonObject reply = co_await client.apiGet(account::path::tokenDelete, options);
    answerOrThrow(reply);
    // The status reply sits inside "data", so the outer answer is checked for an error first.
    // StatusCheck::None skips the verdict on the session and accepts a reply without a token
    // object; a missing "data" is read as an empty object.
    co_return userFromStatusReply(reply.value(api::key::data).toObject(), token, account::path::tokenDelete, StatusCheck::None);
}

// The reference is to shared storage that the next setUser overwrites, so copy the user before any
// wait that must still see the same one.
const std::optional<User> &currentUser() { return publishedUser(); }

void wantPlacementAd(QWidget *context, const QString &placement)
{
    if (AccountService *account = viewService<AccountService>(context)) Q_EMIT account->placementAdWanted(placement);
}

} // namespace zatra
