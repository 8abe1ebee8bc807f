#pragma once

#include "account/pending_steps.h"
#include "account/registration_requests.h"
#include "account/user.h"
#include "core/api/load_outcome.h"
#include "engine/completer.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>

class QWidget;

namespace zatra {

class ApiClient;
class Preferences;

// An account failure that is not an ApiException: its message is what the
// user sees ("invalid token", a server reason).
class AccountError : public std::runtime_error {
public:
    explicit AccountError(const QString &message);
    // A status refusal: the reply's reason as the message and as the reason.
    static AccountError refusedBy(const QJsonObject &reply);
    QString message;
    // The service's reason of a status refusal, which callers tell apart by;
    // none for the app's own refusals, whose message is for the user.
    std::optional<QString> reason;
};

// A raw account reply whose "status" is "ok"; an "error" map raises its
// ApiException, any other status an AccountError with the reply's "reason".
const QJsonObject &okReplyOrThrow(const QJsonObject &reply);

// A status or guest reply with a member of the wrong type: refused whole, so
// no half-read user replaces the one the app has. Its text is the reason
// that was logged; it is no message for the user.
class RefusedReply : public std::runtime_error {
public:
    explicit RefusedReply(const QString &reason);
};

// The user of a reading, or, when a member had the wrong type, RefusedReply
// after the one "error_app_api" event for the request path.
User acceptedUser(const UserReading &reading, const QString &path);

// The status reply's own "invalid token" or "invalid user" (an AccountError):
// the service ended this session. A failed request (HTTP error, a body that is
// no object, a time-out) never is.
bool serviceEndedSession(const std::exception_ptr &error);

// The message of an ApiException or AccountError; none for any other error.
std::optional<QString> accountErrorMessage(const std::exception_ptr &error);

// How an account request ended, for its caller to react to after the
// co_await: done with its value; failed with the error the user is told;
// skipped, because another request held the busy flag or nothing was sent;
// or signedOut: the device-logged-out path took the failure over, or a
// sign-out dropped the answer, and the caller shows nothing of its own.
enum class AccountRequestOutcome { done, failed, skipped, signedOut };

template<typename Value = std::monostate>
struct AccountResult {
    AccountRequestOutcome outcome = AccountRequestOutcome::signedOut;
    Value value{};
    std::exception_ptr error;

    bool done() const { return outcome == AccountRequestOutcome::done; }
    bool failed() const { return outcome == AccountRequestOutcome::failed; }

    static AccountResult doneWith(Value value) { return {AccountRequestOutcome::done, std::move(value), nullptr}; }
    static AccountResult endedWith(AccountRequestOutcome outcome) { return {outcome, Value{}, nullptr}; }
    // What handleAccountError left for the caller: its error, or none when
    // the device-logged-out path took the failure over.
    static AccountResult told(std::exception_ptr error)
    {
        return error ? AccountResult{AccountRequestOutcome::failed, Value{}, std::move(error)}
                     : endedWith(AccountRequestOutcome::signedOut);
    }
};

// What refreshUserStatus asks the server for and what it does with the answer.
struct StatusRefresh {
    // None: the user's own token.
    std::optional<QString> token;
    // Nothing is sent while the last refresh is younger than this.
    std::optional<std::chrono::milliseconds> maxAge;
    bool devices = false;
    bool used = false;
    // The node text, name "|" type.
    std::optional<QString> node;
    // A registration: the user counts as new and as one who never bought.
    bool markNew = false;
    // "invalid token" and "invalid user" end the session instead of failing the refresh.
    bool detectLogout = true;
    // The refresh ends an account request that holds the busy flag: the flag
    // is released before listeners (and the caller) hear of the end.
    bool endsAccountRequest = false;
};

struct StatusQuery {
    QString token;
    bool devices = false;
    bool used = false;
    std::optional<QString> node;
};

struct SignOutOptions {
    std::function<void()> onDone;
    bool skipRevocation = false;
};

struct RevokeOptions {
    // None: the user's own token.
    std::optional<QString> token;
};

// What a guest request carries of the tunnel core.
struct GuestProof {
    QString securityVersion;
    QString sign;
};

struct AccountErrorHandling {
    bool notify = true;
    bool detectLogout = true;
};

// The app's current user (signed in or guest), provided to the view tree by
// the app root and reached elsewhere through the root context. It loads the
// stored user when made, refreshes it from the service, signs out and turns
// account errors into the one device-logged-out path. Everything runs on the
// UI thread; operations interleave only at their waits. The account
// requests never raise: each returns an AccountResult.
//
// The busy flag lets one account request (sign-in, registration, password,
// token revocation) run at a time. Its owner is the operation that claimed
// it; only that one releases it, when it ends, also after its own status
// refresh, which releases it before listeners hear of the end
// (endsAccountRequest). Any other status refresh never touches it.
class AccountService : public QObject {
    Q_OBJECT
public:
    // Takes the API client, preferences and tunnel from the service locator
    // when used; starts loadStoredUser at once.
    explicit AccountService(QObject *parent = nullptr);
    ~AccountService() override;

    const std::optional<User> &user() const { return m_user; }
    // Sets the user and the app-wide current user, then brings analytics,
    // menus, ads and the node list up to date with the user type. Does not notify.
    void setUser(std::optional<User> user);
    // Writes the user's stored form under "user".
    QCoro::Task<> persistUser(User user);

    bool isNewUser() const;
    bool userNeverPurchased() const;
    // When the user type changes: stored (true) or removed (false), with
    // menus, ads and the user property following. No notification.
    void setNewUser(bool value);
    void setNeverPurchased(bool value);

    // Reads the stored user: one with status data becomes the current user
    // (and listeners hear of it); one without only gives its roles to
    // storedRoles. Gives the current user; failures are ignored.
    QCoro::Task<std::optional<User>> loadStoredUser();
    // The load started by the constructor.
    QCoro::Task<std::optional<User>> loadFuture() const { return m_load.future(); }

    // Fetches the status, sets and stores the user, switches the tunnel off
    // when plan time or data ran out, notifies and ends done with the user. A
    // failure goes through handleAccountError. An answer that arrives after a
    // sign-out is dropped (signedOut), and a refused one (RefusedReply) ends
    // the refresh as if maxAge had skipped it: the user stays, nobody hears of it.
    QCoro::Task<AccountResult<User>> refreshUserStatus(StatusRefresh options = {});
    // Only while an API host is known; otherwise changes nothing. Clears the
    // user (an administrator's identity stays stored without status data or
    // token), switches the tunnel off, resets plans and plan periods, revokes
    // this device's token unless skipped, calls onDone and notifies.
    QCoro::Task<> signOut(SignOutOptions options = {});
    QCoro::Task<> signOutWithoutTokenRevocation();
    // Asks the service for a guest account for this device; sets and stores
    // it, then notifies and ends done. A failure goes through
    // handleAccountError without a notification.
    QCoro::Task<AccountResult<>> guestSignIn();
    // Asks for a verification code; not held back by the busy flag. Done
    // when the service sent it; a failure goes through handleAccountError
    // without a notification.
    QCoro::Task<AccountResult<>> requestVerificationCode(CodeRequest request);
    // Registers, signs in and refreshes the status with the new token, the
    // user marked new and never having bought; done with the refreshed user,
    // once it is set and stored. Skipped while busy.
    QCoro::Task<AccountResult<User>> signUp(SignUpRequest request);
    // Sets a new password, signs in with it and refreshes the status. Skipped while busy.
    QCoro::Task<AccountResult<User>> changePassword(PasswordChange request);
    // The account check of a sign-in, for the name as typed: done with the
    // devices to choose from when the account's limit is reached, else none;
    // a failure goes through handleAccountError.
    QCoro::Task<AccountResult<QList<QVariantMap>>> checkAccount(QString password, QString name);
    // Signs in with the name as typed, releasing tokenId's device when given,
    // and refreshes the status with the new token. Skipped while busy.
    QCoro::Task<AccountResult<User>> signIn(QString password, QString name, std::optional<QString> tokenId);
    // The daily check-in with the user's token, then a status refresh; done
    // with the check-in reply once the refreshed user is set. Not held back
    // by the busy flag. Ends signedOut when the device-logged-out path took
    // the failure over (or the status answer was dropped).
    QCoro::Task<AccountResult<QJsonObject>> checkIn();
    // Revokes a device's token, done with the user the service answers;
    // skipped while busy.
    QCoro::Task<AccountResult<User>> revokeToken(QString tokenId, RevokeOptions options = {});
    // "invalid token" or "invalid user" of a signed-in user (with
    // detectLogout) shows the device-logged-out dialog and then signs out
    // without revocation, and gives none; anything else notifies listeners
    // and gives the error for the caller to show (an empty message worded
    // as an unexpected error).
    std::exception_ptr handleAccountError(std::exception_ptr error, AccountErrorHandling handling = {});
    // The device-logged-out dialog (one, however many callers noticed the
    // expired token), then sign-out without revocation unless someone
    // signed out meanwhile.
    QCoro::Task<> signOutExpiredDevice();

    bool busy() const { return m_busy; }
    // Takes the busy flag for one account request; false while another holds it.
    bool claimBusy();
    void releaseBusy() { m_busy = false; }
    // A points-history load is under way.
    bool historyBusy = false;
    // Fetches the signed-in user's points history into pointsHistory, newest
    // first, undated entries last; one load at a time (historyBusy), then
    // notifies. A failure keeps the previous list and goes through
    // handleAccountError, and ends failed; an answer that
    // arrives after a sign-out is dropped; skipped while another load runs.
    QCoro::Task<LoadOutcome> loadPointsHistory();
    // Deletes the account on the service; done once it accepted, and the caller
    // then runs forgetDeletedAccount. A refusal (ApiException, or a top-level
    // "error" or status other than "ok") goes through handleAccountError and
    // fails; one that ends in the device-logged-out path also clears the
    // stored sign-in as a deletion does. Any other failure of the request is
    // dropped (signedOut). Not held back by the busy flag.
    QCoro::Task<AccountResult<>> deleteAccount();
    // Leaves nothing of a deleted account on this device, whether or not a
    // host is known: the user (listeners hear of it) and its points history,
    // the stored "user", "username", "password", "lastOid" and node
    // selection, the plans and plan periods; the tunnel stops when it is up.
    // Answers to requests sent before are dropped. Revokes nothing.
    QCoro::Task<> forgetDeletedAccount();
    // Makes the plan period oid the current plan: the user the service answers
    // is set, stored and counts as refreshed, the tunnel is switched off when
    // its plan time or data ran out, listeners hear of it and it ends done
    // with that user. Any failure goes through handleAccountError; an answer
    // after a sign-out is dropped (signedOut). Not held back by the busy flag.
    QCoro::Task<AccountResult<User>> switchPlan(QString oid);
    // Exchanges points for the point plan pid (the empty text names none)
    // with the user's token, then refreshes the status; done with the
    // exchange reply once the refreshed user is set. Not held back by the
    // busy flag. Ends as checkIn does.
    QCoro::Task<AccountResult<QJsonObject>> exchangePoints(QString pid);

    // False: the next user update with plan time left revalidates the node selection once.
    bool selectionRevalidated = true;
    QSet<QString> storedRoles() const { return m_storedRoles; }
    std::optional<QDateTime> lastStatusRefresh() const { return m_lastStatusRefresh; }
    // The server's entries with "date" (the stored time form), "activity"
    // (a translation key) and, where one is known, "activityItem".
    QList<QJsonObject> pointsHistory;

Q_SIGNALS:
    void changed();

    // What the account side announces for the features that follow it (the
    // tunnel, the nodes, the menus), which it may not include. Emitted where
    // the work belongs in the account's own order; connect them directly.

    // setUser has set a user or none, at its end.
    void userSet();
    // The user type (userTypeName) changed, before ads and analytics hear of it.
    void typeChanged(const QString &type);
    // The user's plan time or data ran out: the tunnel goes off.
    void planUsedUp();
    // A sign-out has cleared the stored user; it waits for steps before onDone.
    void signingOut(PendingSteps &steps);
    // A deletion clears this device; it waits for steps with its own clearing.
    void forgettingAccount(PendingSteps &steps);
    // The stored sign-in is being cleared, the node selection with it; then
    // the keyring has answered for each of its keys.
    void forgettingSignIn();
    void signInForgotten();
    // A guest request needs the core's security version and signature: set
    // them in proof, or add the step that does.
    void guestProofWanted(GuestProof &proof, PendingSteps &steps);
    // A sign-in, registration or password change on the page context ended
    // signed in (registered: just registered, before its own sign-in).
    void signInFinished(QWidget *context);
    void registered(QWidget *context);
    // A guest sign-in begun on page (none: it has gone) succeeded: steps is
    // what the guest flow waits for before it connects.
    void guestSignedIn(QWidget *page, PendingSteps &steps);
    // The account is deleted and the user is home: steps run after.
    void deletedAccountLeft(PendingSteps &steps);
    // A page of the account shows the ad of its placement (the shell's).
    void placementAdWanted(const QString &placement);

private:
    std::shared_ptr<Preferences> preferences() const;
    StatusQuery statusQueryFor(const StatusRefresh &options) const;
    QCoro::Task<> revokeSignedOutToken(QString tokenId, QString token);
    // Clears the stored login name, password, last plan and node selection.
    QCoro::Task<> forgetStoredSignIn();
    // The busy flag's part of a sign-in: fetch gives the signed-in user,
    // whose token the status refresh (with its marks) then uses.
    QCoro::Task<AccountResult<User>> signInThrough(std::function<QCoro::Task<User>(ApiClient &)> fetch, StatusRefresh refresh);
    void userTypeChanged(const QString &type);
    void setTypeFlag(std::optional<bool> &flag, const QString &preference, bool value);

    std::optional<User> m_user;
    mutable std::optional<bool> m_isNewUser;
    mutable std::optional<bool> m_userNeverPurchased;
    bool m_busy = false;
    std::optional<QDateTime> m_lastStatusRefresh;
    QSet<QString> m_storedRoles;
    // Moves at each sign-out: answers to requests sent before it are dropped.
    quint64 m_signInGeneration = 0;
    // Moves each time an error takes the device-logged-out path.
    quint64 m_sessionEndsNoticed = 0;
    engine::Completer<std::optional<User>> m_load;
};

// Signed in: a uid other than "" and "0", a name, a token, and status "ok"
// or reason "not time" or "not flow".
bool isSignedIn(const AccountService &service);
bool isAdmin(const AccountService &service);
// "anonymous", "guest", "new", "free", "free_purchased" or the server's type.
QString userTypeName(const AccountService &service);
// Plan time left; zero without a user, on any error and under one second.
std::chrono::milliseconds remainingTime(const AccountService &service);
// "0 B" without a user or data, "∞" when unlimited, else the bytes left
// (beyond the formatter's table, as a count of YB).
QString dataLeftText(const AccountService &service);
// No data left: a limited flow that is not above 0. Without a user: true, as "0 B" says.
bool dataUsedUp(const User &user);
bool dataUsedUp(const AccountService &service);

// The status request; raises ApiException for transport and HTTP failures and
// AccountError for a status other than "ok" (except plan time or data used up),
// RefusedReply for a reply with a member of the wrong type..
QCoro::Task<User> fetchUserStatus(ApiClient &client, StatusQuery query);

enum class StatusCheck { Status, None };
// Turns a status reply into a user, or raises what the reply says went
// wrong: ApiException for an "error" map, RefusedReply for a member of the
// wrong type. With Status: AccountError "invalid token" for a status other
// than "ok" without a uid, AccountError with the reason for any reason but
// plan time or data used up, and AccountError without a message when the
// reply has no "token" object. A "token" without a token of its own keeps
// sentToken. With None a reply without a "token" object is taken as it is.
User userFromStatusReply(QJsonObject reply, const QString &sentToken, const QString &path, StatusCheck check = StatusCheck::Status);
// The plan switch request; its "data" is read as a status reply. Raises as
// userFromStatusReply does, and AccountError without a message when "data"
// is no object.
QCoro::Task<User> fetchPlanSwitch(ApiClient &client, QString token, QString oid);
// The account deletion request, uid then token; raises ApiException for an
// "error" answer and AccountError for a top-level status other than "ok".
QCoro::Task<> fetchAccountDeletion(ApiClient &client, QString uid, QString token);
// Empties the plans and plan periods of the root context, without a
// notification; nothing without a root context.
void resetPlanServices();
// The guest request, with the tunnel core's proof and the device in lower
// case, unsigned. Raises
// ApiException for an "error" answer, AccountError with the reason for a
// status other than "ok" and RefusedReply for a member of the wrong type.
QCoro::Task<User> fetchGuest(ApiClient &client, GuestProof proof);
// The check-in request; gives the "ok" reply. Raises ApiException for an
// "error" answer and AccountError with the reason for any other status.
QCoro::Task<QJsonObject> fetchCheckIn(ApiClient &client, QString token);
// Deletes a device's token; the answer's "data" is a status reply. Raises ApiException.
QCoro::Task<User> fetchTokenDelete(ApiClient &client, QString token, QString tokenId);

// The user that setUser published last, app-wide; read by templates and the tunnel.
const std::optional<User> &currentUser();

// Asks the shell, through the account service of context's view, for the
// ad of the placement; nothing without one.
void wantPlacementAd(QWidget *context, const QString &placement);

} // namespace zatra
