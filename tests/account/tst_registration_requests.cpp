/*
 * Checks what registration, verification code, password change, account check and sign-in requests
 * refuse locally, what they put on the wire and how the answers come back to the caller. Each data
 * row gets its own rig, made in init and dropped in cleanup, so scripts and recorded requests do
 * not carry over. A test first scripts the server's answer, then runs either a free fetch function
 * with the ApiClient or an AccountService operation, and last compares the outcome with the
 * requests the server recorded. The keyring, the preferences, the remote config and the app
 * context are shared state that init and cleanup reset where tests depend on it.
 */
#include "account/account_service.h"
#include "account/registration_requests.h"
#include "account/sign_in_request.h"
#include "analytics/analytics_recorder.h"
#include "app/app_root.h"
#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/app/app_context.h"
#include "core/app/async.h"
#include "core/app/service_locator.h"
#include "core/l10n/locale_service.h"
#include "core/l10n/translated.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_storage.h"
#include "support/app_root_fixture.h"
#include "support/page_rig.h"
#include "support/test_main.h"

#include <QJsonDocument>

using namespace zatra;
using namespace std::chrono_literals;

namespace {

// Sign-up, password change, sign-in, status and account check all go to this one path and differ
// by their cmd field, so scripts and lookups for it need the command as well.
const char dispatch[] = "/light/dispatch/v2";
// Codes for the register page go to this path and codes for the pass_set page to the next one;
// codeRequestChecks tells them apart by the recorded path.
const char codePath[] = "/light/email/verifywithapp/v2";
const char changeCodePath[] = "/light/email/verifywithappchange/v2";

// A table's expected message: "{key}" stands for the key's translation.
QString expectedText(const QString &text)
{
    // Text without braces is returned as it is, which is how rows expect a service reason to be
    // shown word for word. "{email_exist}" has 13 characters, so mid(1, 11) leaves the key
    // "email_exist".
    if (!text.startsWith(u'{') || !text.endsWith(u'}')) return text;
    return translated(text.mid(1, text.size() - 2));
}

// An error without a message turns into "?", which no row expects, so a comparison fails instead
// of passing on an empty text.
QString messageOf(const std::exception_ptr &error) { return accountErrorMessage(error).value_or(QStringLiteral("?")); }

// The message a request raised; "sent" when it completed.
template<typename T>
QCoro::Task<QString> outcomeOf(QCoro::Task<T> task)
{
    // The task is taken by value and so lives in this coroutine's frame until it is finished. Its
    // value is dropped, which lets one helper serve requests of any result type.
    try {
        co_await std::move(task);
    } catch (...) {
        // The text has to be taken inside the handler, since std::current_exception gives the
        // error only while it is being handled.
        const QString message = messageOf(std::current_exception());
        co_return message;
    }
    co_return QStringLiteral("sent");
}

// How account operations ended, as their results told.
struct Ended {
    // The lists grow with each recorded result, so comparing a whole list or its size also catches
    // an operation that reported twice.
    QList<User> signedIn;
    QStringList errors;
    int sent = 0;
};

// A result that is neither done nor failed, such as a skipped one, leaves the record untouched.
// The outcome is handed back so that a test can compare it in the same expression.
AccountRequestOutcome recorded(Ended &ended, const AccountResult<User> &result)
{
    if (result.done()) ended.signedIn.append(result.value);
    if (result.failed()) ended.errors.append(messageOf(result.error));
    return result.outcome;
}

// This overload takes operations that end without a value, such as requesting a verification code;
// success can only be counted here.
AccountRequestOutcome recorded(Ended &ended, const AccountResult<> &result)
{
    if (result.done()) ++ended.sent;
    if (result.failed()) ended.errors.append(messageOf(result.error));
    return result.outcome;
}

// A sign-in reply of the demo's new user: its device token works for the status.
QString signInReply() { return QStringLiteral(R"({"status":"ok","token":{"token":"demo-new-user","id":6001},"user":{"uid":"10005"}})"); }

// The defaults pass the length and character checks, so a test changes just the field it is about.
// Referral, channel, newsletter and the phone flag stay as SignUpRequest sets them.
SignUpRequest signUpOf(const QString &name, const QString &password = QStringLiteral("secret1"),
                       const QString &code = QStringLiteral("246810"))
{
    SignUpRequest request;
    request.name = name;
    request.password = password;
    request.code = code;
    return request;
}

} // namespace

// The registration, password and code requests against the devserver over
// TLS, with the real keyring; per-command scripts stand for the service's answers.
class TstRegistrationRequests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ServiceRig> m_rig;

    // These accessors go through m_rig or the service locator and are meant for use between init
    // and cleanup, while the rig exists.
    devserver::Server &server() { return m_rig->server(); }
    AccountService &account() { return m_rig->account(); }
    // The fetch functions take this client directly, which tests a single request without the
    // sign-in and status steps that AccountService adds.
    ApiClient &client() { return *locator().get<ApiClient>(); }
    std::shared_ptr<Preferences> prefs() { return locator().get<Preferences>(); }

    // The command picks one kind of request on the shared dispatch path. The two code paths are
    // scripted without one.
    void script(const char *path, const QString &body, const QString &cmd = {}) { m_rig->script(path, body, cmd.toStdString()); }
    void scriptReason(const char *path, const QString &reason, const QString &cmd = {})
    {
        // The reason is pasted into the JSON unescaped, so it must not contain a quote or a
        // backslash.
        script(path, QStringLiteral(R"({"status":"fail","reason":"%1"})").arg(reason), cmd);
    }
    std::vector<devserver::RecordedRequest> commands(const std::string &cmd) const { return m_rig->commands(cmd); }
    static std::string field(const devserver::RecordedRequest &request, const char *name) { return test::fieldOf(request, name); }

private Q_SLOTS:
    // Qt Test runs this before every data row, not once per table, so each row starts with a new
    // server and new services.
    void init()
    {
        m_rig = std::make_unique<test::ServiceRig>();
        QString error;
        // A failed check here makes Qt Test skip the row's body, so no test runs without a started
        // server.
        QVERIFY2(m_rig->start(&error), qPrintable(error));
        // The stored user and the two marks below are kept outside the rig. A user left by an
        // earlier row would make tests that expect nobody signed in fail.
        test::await(secureDelete(securekey::user));
        prefs()->remove(prefkey::isNewUser);
        prefs()->remove(prefkey::userNeverPurchased);
        // The stored account has to be loaded before a test acts, otherwise the load could still
        // change the user or the busy flag in the middle of it.
        test::await(account().loadFuture());
        // Expected messages are looked up through translated, so the English texts must have
        // arrived first. Waiting for one known text shows that they have.
        QTRY_COMPARE(translated(QStringLiteral("code_send")), QStringLiteral("Send code"));
        // Starting up may send requests of its own. Dropping them lets the tests count from zero
        // and use index 0 for their own first request.
        server().clearRequests();
    }

    void cleanup()
    {
        // Takes out the pattern that typedTextArrivesIntactWithoutAForbiddenPattern puts in, so
        // that the next row meets the usual character check again.
        appConfig().remoteConfig.clear();
        // Undoes the 201-character word set by signUpSendsItsFieldsInOrder.
        appContext().sourceWord = QStringLiteral("zatra");
        m_rig.reset();
    }

    void codeRequestChecks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("pageType");
        QTest::addColumn<bool>("isPhone");
        QTest::addColumn<QString>("outcome"); // a message, or the path and the name and type sent
        // 26 letters and the 6 characters of "@b.com" make 32, the longest name accepted; the row
        // with one more letter in front has 33 and is refused.
        const QString l32 = QString(26, u'a') + QStringLiteral("@b.com");
        QTest::newRow("empty e-mail") << ""
                                      << "register" << false << "{email_invalid}";
        QTest::newRow("empty phone") << ""
                                     << "register" << true << "{phone_invalid}";
        // The new password page takes either kind of name, so an empty one gets a message about
        // both, while the register page names the kind its phone flag asks for.
        QTest::newRow("empty, new password") << ""
                                             << "pass_set" << false << "{email_or_phone_invalid}";
        QTest::newRow("not an e-mail") << "ann"
                                       << "register" << false << "{email_invalid}";
        // Text that is not a number is judged as an address on the new password page, hence the
        // e-mail message although a phone number would also do there.
        QTest::newRow("neither, new password") << "ann at home"
                                               << "pass_set" << false << "{email_invalid}";
        // The forbidden-character check applies to phone names too, and the phone flag does not
        // let a name past it.
        QTest::newRow("forbidden in a phone name") << "8613#00138"
                                                   << "register" << true << "{invalid_character}";
        QTest::newRow("5 characters") << "a@b.c"
                                      << "register" << false << "{email_invalid_length}";
        QTest::newRow("6 characters") << "a@b.cd"
                                      << "register" << false << "/light/email/verifywithapp/v2 a@b.cd email";
        QTest::newRow("32 characters") << l32 << "register" << false << "/light/email/verifywithapp/v2 " + l32 + " email";
        QTest::newRow("33 characters") << "a" + l32 << "register" << false << "{email_invalid_length}";
        // With the phone flag set the name is taken as complete: it goes out digit for digit, with
        // no prefix added.
        QTest::newRow("phone name unchanged") << "14155550100"
                                              << "register" << true << "/light/email/verifywithapp/v2 14155550100 phone";
        // The plus and the blanks are dropped, giving 8613800138000. The type is phone even though
        // the row's flag is false, because on this page it follows from the name itself.
        QTest::newRow("new password for a number") << "+86 138 0013 8000"
                                                   << "pass_set" << false << "/light/email/verifywithappchange/v2 8613800138000 phone";
        QTest::newRow("new password for an address") << "ann@example.com"
                                                     << "pass_set" << false << "/light/email/verifywithappchange/v2 ann@example.com email";
    }

    void codeRequestChecks()
    {
        QFETCH(QString, name);
        QFETCH(QString, pageType);
        QFETCH(bool, isPhone);
        QFETCH(QString, outcome);
        // Both paths answer ok, so a request sent to the wrong one still succeeds and then shows
        // up as a wrong path in the comparison below.
        script(codePath, QStringLiteral(R"({"status":"ok"})"));
        script(changeCodePath, QStringLiteral(R"({"status":"ok"})"));
        const QString result = test::await(outcomeOf(fetchVerificationCode(client(), {name, pageType, isPhone})));
        // Requests to both paths are put in one list, so the size checks below also catch a second
        // request on the other path.
        auto requests = server().requestsTo(codePath);
        for (const auto &change : server().requestsTo(changeCodePath)) requests.push_back(change);
        // A leading slash marks a row that must be sent. Its expected text is path, name and type
        // joined by blanks, built the same way from the recorded request.
        if (outcome.startsWith(u'/')) {
            QCOMPARE(result, QStringLiteral("sent"));
            QCOMPARE(requests.size(), size_t(1));
            const QString sent =
                QString::fromStdString(requests[0].path + " " + field(requests[0], "name") + " " + field(requests[0], "type"));
            QCOMPARE(sent, outcome);
        } else {
            QCOMPARE(result, expectedText(outcome));
            // A refused name must cost no request: the checks run before anything goes to the
            // server.
            QCOMPARE(requests.size(), size_t(0));
        }
    }

    void signUpChecks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("referral");
        QTest::addColumn<QString>("message"); // "stop": it was sent
        // Again 26 + 6 = 32 characters, the longest name allowed; "n" put in front makes 33.
        const QString n32 = QString(26, u'n') + QStringLiteral("@b.com");
        // Name, password and code are required and share one message. The referral is optional,
        // since rows that leave it empty are still sent.
        QTest::newRow("no name") << ""
                                 << "secret1"
                                 << "246810"
                                 << ""
                                 << "{register_required_fields}";
        QTest::newRow("no password") << "ann@b.com"
                                     << ""
                                     << "246810"
                                     << ""
                                     << "{register_required_fields}";
        QTest::newRow("no code") << "ann@b.com"
                                 << "secret1"
                                 << ""
                                 << ""
                                 << "{register_required_fields}";
        // Forbidden characters come before the lengths: a 3-character name with one is refused for it.
        QTest::newRow("forbidden in the name") << "a#b"
                                               << "secret1"
                                               << "246810"
                                               << ""
                                               << "{invalid_character}";
        // "p&ss" is also below the password's minimum length, so the row shows that the character
        // check wins for passwords as it does for names.
        QTest::newRow("forbidden in the password") << "ann@b.com"
                                                   << "p&ss"
                                                   << "246810"
                                                   << ""
                                                   << "{invalid_character}";
        QTest::newRow("forbidden in the code") << "ann@b.com"
                                               << "secret1"
                                               << "12;"
                                               << ""
                                               << "{invalid_character}";
        // The optional referral is left out of the required fields but not out of the character
        // check.
        QTest::newRow("forbidden in the referral") << "ann@b.com"
                                                   << "secret1"
                                                   << "246810"
                                                   << "R#1"
                                                   << "{invalid_character}";
        QTest::newRow("name of 5") << "a@b.c"
                                   << "secret1"
                                   << "246810"
                                   << ""
                                   << "{email_invalid_length}";
        QTest::newRow("name of 6") << "a@b.cd"
                                   << "secret1"
                                   << "246810"
                                   << ""
                                   << "stop";
        QTest::newRow("name of 32") << n32 << "secret1"
                                    << "246810"
                                    << ""
                                    << "stop";
        QTest::newRow("name of 33") << "n" + n32 << "secret1"
                                    << "246810"
                                    << ""
                                    << "{email_invalid_length}";
        // 5 characters are too few for a password. The rows below set the upper edge: 32 are
        // accepted and 33 refused.
        QTest::newRow("password of 5") << "ann@b.com"
                                       << "12345"
                                       << "246810"
                                       << ""
                                       << "{pass_invalid_length}";
        QTest::newRow("password of 32") << "ann@b.com" << QString(32, u'p') << "246810"
                                        << ""
                                        << "stop";
        QTest::newRow("password of 33") << "ann@b.com" << QString(33, u'p') << "246810"
                                        << ""
                                        << "{pass_invalid_length}";
        // A letter is not a forbidden character, so "12a" gets past that check and is then refused
        // as a code, with a message of its own.
        QTest::newRow("code 12a") << "ann@b.com"
                                  << "secret1"
                                  << "12a"
                                  << ""
                                  << "{verification_code_invalid}";
    }

    void signUpChecks()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, code);
        QFETCH(QString, referral);
        QFETCH(QString, message);
        // "stop" is no reason the client translates, so it comes back word for word. Seeing it
        // proves that the request passed the local checks and reached the server.
        scriptReason(dispatch, QStringLiteral("stop"), QStringLiteral("signup_verify"));
        SignUpRequest request = signUpOf(name, password, code);
        request.referral = referral;
        QCOMPARE(test::await(outcomeOf(fetchSignUp(client(), request))), expectedText(message));
        // The count separates a local refusal, with 0 requests, from an answer of the server, with
        // exactly 1.
        QCOMPARE(commands("signup_verify").size(), size_t(message == QLatin1String("stop") ? 1 : 0));
    }

    void passwordChangeChecks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("sent"); // name and type, or the message
        QTest::newRow("no name") << ""
                                 << "secret1"
                                 << "246810"
                                 << "{pass_set_required_fields}";
        QTest::newRow("no code") << "ann@b.com"
                                 << "secret1"
                                 << ""
                                 << "{pass_set_required_fields}";
        QTest::newRow("forbidden in the password") << "ann@b.com"
                                                   << "a;b"
                                                   << "246810"
                                                   << "{invalid_character}";
        QTest::newRow("name of 5") << "a@b.c"
                                   << "secret1"
                                   << "246810"
                                   << "{email_invalid_length}";
        // A phone name is counted with its prefix.
        QTest::newRow("5 digits with the prefix") << "12345"
                                                  << "secret1"
                                                  << "246810"
                                                  << "8612345 phone";
        // A prefix typed by the user is not doubled: "+86 138 0013 8000" is sent as 8613800138000,
        // not with a second 86.
        QTest::newRow("typed +86") << "+86 138 0013 8000"
                                   << "secret1"
                                   << "246810"
                                   << "8613800138000 phone";
        QTest::newRow("password of 33") << "ann@b.com" << QString(33, u'p') << "246810"
                                        << "{pass_invalid_length}";
        // The code rule is the same as for a sign-up: "12a" is refused before anything is sent.
        QTest::newRow("code 12a") << "ann@b.com"
                                  << "secret1"
                                  << "12a"
                                  << "{verification_code_invalid}";
    }

    void passwordChangeChecks()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, code);
        QFETCH(QString, sent);
        // The scripted refusal ends the operation after one request, and its reason "stop" shows
        // that the local checks let it through.
        scriptReason(dispatch, QStringLiteral("stop"), QStringLiteral("change"));
        const QString result = test::await(outcomeOf(fetchPasswordChange(client(), {name, password, code})));
        const auto changes = commands("change");
        // A brace marks a row refused locally. Other rows hold the name and type expected on the
        // wire.
        if (sent.startsWith(u'{')) {
            QCOMPARE(result, expectedText(sent));
            QCOMPARE(changes.size(), size_t(0));
            return;
        }
        QCOMPARE(result, QStringLiteral("stop"));
        QCOMPARE(changes.size(), size_t(1));
        // The request has no phone flag, so the type sent shows how the name was understood.
        QCOMPARE(QString::fromStdString(field(changes[0], "name") + " " + field(changes[0], "type")), sent);
    }

    void signUpSendsItsFieldsInOrder()
    {
        scriptReason(dispatch, QStringLiteral("stop"), QStringLiteral("signup_verify"));
        // One character over the limit: the comparisons below expect only the first 200 to be sent
        // as src.
        appContext().sourceWord = QString(201, u's');
        SignUpRequest request = signUpOf(QStringLiteral("ann@b.com"));
        // The first request sets a channel and leaves out the optional fields; the second does the
        // opposite, so the two together cover both forms of each.
        request.channel = QStringLiteral("partner_7");
        QCOMPARE(test::await(outcomeOf(fetchSignUp(client(), request))), QStringLiteral("stop"));
        request.referral = QStringLiteral("R1");
        request.newsletter = true;
        // Without a channel of its own the request falls back to AppContext::channel, as the last
        // comparison checks.
        request.channel.reset();
        QCOMPARE(test::await(outcomeOf(fetchSignUp(client(), request))), QStringLiteral("stop"));

        const auto sent = commands("signup_verify");
        QCOMPARE(sent.size(), size_t(2));
        const std::string source(200, 's');
        // The text is compared as it stands in the request target, so both order and encoding
        // count: "@" must arrive as %40. With type=email right after the code and nothing but "&"
        // behind it, neither invitation_code nor newsletter can have slipped in between.
        const std::string plain = "cmd=signup_verify&name=ann%40b.com&password=secret1&src=" + source + "&code=246810&type=email&";
        QVERIFY2(sent[0].target.find(plain) != std::string::npos, sent[0].target.c_str());
        QCOMPARE(field(sent[0], "channel"), std::string("partner_7"));
        // The optional fields have fixed places: invitation_code goes between password and src,
        // newsletter right after type.
        const std::string full = "cmd=signup_verify&name=ann%40b.com&password=secret1&invitation_code=R1&src=" + source
                                 + "&code=246810&type=email&newsletter=1&";
        QVERIFY2(sent[1].target.find(full) != std::string::npos, sent[1].target.c_str());
        QCOMPARE(field(sent[1], "channel"), AppContext::channel.toStdString());
    }

    void typedTextArrivesIntactWithoutAForbiddenPattern()
    {
        // With this entry in the remote config the password check lets "&" through, which
        // signUpChecks sees refused.
        appConfig().remoteConfig.insert(QStringLiteral("invalid_input_regex"), QString());
        scriptReason(dispatch, QStringLiteral("stop"), QStringLiteral("signup_verify"));
        // The characters are those that break a carelessly built query: an unescaped "&" would end
        // the value after "a", a bare "+" would be read as a blank, "%e " is no valid escape, and
        // the last one needs several UTF-8 bytes.
        const QString password = QStringLiteral("a&b=c+d%e f中");
        QCOMPARE(test::await(outcomeOf(fetchSignUp(client(), signUpOf(QStringLiteral("ann@b.com"), password)))), QStringLiteral("stop"));
        const auto sent = commands("signup_verify");
        QCOMPARE(sent.size(), size_t(1));
        QCOMPARE(sent[0].params.count("password"), size_t(1));
        QCOMPARE(QString::fromStdString(field(sent[0], "password")), password);
        QCOMPARE(sent[0].params.count("c"), size_t(0));
        // The signature has to cover the same text the server decodes, so characters encoded
        // differently for signing and for sending would be counted here.
        QCOMPARE(server().badSignatureCount(), 0);
    }

    void reasons_data()
    {
        QTest::addColumn<QString>("request"); // code, signup, change, signin (after a sign-up)
        QTest::addColumn<QString>("reason");  // "-": a reply without status or reason
        QTest::addColumn<QString>("message");
        // "already exsited" is the spelling the client matches on. Correcting it in this table
        // would turn the reason into an unknown one.
        QTest::newRow("code: exists") << "code"
                                      << "already exsited"
                                      << "{email_exist}";
        QTest::newRow("code: not found phone") << "code"
                                               << "not found phone"
                                               << "{email_not_found}";
        QTest::newRow("code: invalid phone") << "code"
                                             << "invalid phone"
                                             << "{email_not_accepted}";
        QTest::newRow("code: sms timeout") << "code"
                                           << "sms server timeout"
                                           << "{verification_server_timeout}";
        // The same reason reads differently by request: shown as it is for a code request and a
        // sign-in, but translated for a sign-up and a password change.
        QTest::newRow("code: invalid code") << "code"
                                            << "invalid code"
                                            << "invalid code";
        QTest::newRow("code: over limit") << "code"
                                          << "over limit"
                                          << "over limit";
        // An answer with neither status nor reason counts as a failure and gets the general
        // message, for each of the four requests.
        QTest::newRow("code: no reason") << "code"
                                         << "-"
                                         << "{unexpected_error}";
        QTest::newRow("signup: exists") << "signup"
                                        << "already exsited"
                                        << "{email_exist}";
        // Only the longer "not found source" has a translation for a sign-up. The bare "not found"
        // is passed on, so the match must not stop at the common beginning.
        QTest::newRow("signup: not found") << "signup"
                                           << "not found"
                                           << "not found";
        QTest::newRow("signup: timeout") << "signup"
                                         << "timeout"
                                         << "timeout";
        QTest::newRow("signup: invalid code") << "signup"
                                              << "invalid code"
                                              << "{verification_code_invalid}";
        QTest::newRow("signup: referral") << "signup"
                                          << "not found source"
                                          << "{referral_code_invalid}";
        QTest::newRow("signup: users") << "signup"
                                       << "over limit users"
                                       << "{device_registration_limit_reached}";
        QTest::newRow("signup: other") << "signup"
                                       << "banned"
                                       << "banned";
        QTest::newRow("signup: no reason") << "signup"
                                           << "-"
                                           << "{unexpected_error}";
        // A password change does not translate this reason, although a code request and a sign-up
        // do.
        QTest::newRow("change: exists") << "change"
                                        << "already exsited"
                                        << "already exsited";
        QTest::newRow("change: not found email") << "change"
                                                 << "not found email"
                                                 << "{email_not_found}";
        QTest::newRow("change: invalid code") << "change"
                                              << "invalid code"
                                              << "{verification_code_invalid}";
        QTest::newRow("change: referral") << "change"
                                          << "not found source"
                                          << "not found source";
        QTest::newRow("change: no reason") << "change"
                                           << "-"
                                           << "{unexpected_error}";
        // A wrong password and an unknown name lead to one message, so the user is not told which
        // of the two was wrong.
        QTest::newRow("signin: wrong password") << "signin"
                                                << "invalid user or password"
                                                << "{login_credential_invalid}";
        QTest::newRow("signin: not found") << "signin"
                                           << "not found"
                                           << "{login_credential_invalid}";
        // For a sign-in "invalid link" means that the account has no free device place, which the
        // wording of the reason does not suggest.
        QTest::newRow("signin: device limit") << "signin"
                                              << "invalid link"
                                              << "{device_limit_reached}";
        QTest::newRow("signin: other") << "signin"
                                       << "invalid code"
                                       << "invalid code";
        QTest::newRow("signin: no reason") << "signin"
                                           << "-"
                                           << "{unexpected_error}";
    }

    void reasons()
    {
        QFETCH(QString, request);
        QFETCH(QString, reason);
        QFETCH(QString, message);
        // The body for "-" is valid JSON, so these rows test a missing status and not a parse
        // error.
        const QString body = reason == QLatin1String("-") ? QStringLiteral(R"({"result":1})")
                                                          : QStringLiteral(R"({"status":"fail","reason":"%1"})").arg(reason);
        const QString ok = QStringLiteral(R"({"status":"ok"})");
        if (request == QLatin1String("code")) script(codePath, body);
        if (request == QLatin1String("signup")) script(dispatch, body, QStringLiteral("signup_verify"));
        if (request == QLatin1String("change")) script(dispatch, body, QStringLiteral("change"));
        // The sign-in is reached through a sign-up, so that has to succeed first; only the second
        // command gets the row's answer.
        if (request == QLatin1String("signin")) {
            script(dispatch, ok, QStringLiteral("signup_verify"));
            script(dispatch, body, QStringLiteral("signin"));
        }

        Ended ended;
        if (request == QLatin1String("code")) {
            recorded(ended,
                     test::await(account().requestVerificationCode({QStringLiteral("ann@b.com"), QStringLiteral("register"), false})));
        } else if (request == QLatin1String("change")) {
            recorded(ended, test::await(account().changePassword(
                                {QStringLiteral("ann@b.com"), QStringLiteral("secret1"), QStringLiteral("246810")})));
        } else {
            // Serves both the signup and the signin rows: which of the two steps fails depends on
            // the scripts set above.
            recorded(ended, test::await(account().signUp(signUpOf(QStringLiteral("ann@b.com")))));
        }
        // Comparing the whole list demands exactly one error with this text, not merely that it is
        // among them.
        QCOMPARE(ended.errors, QStringList{expectedText(message)});
        QCOMPARE(ended.signedIn.size(), 0);
        // A failure has to release the busy flag, or later operations would be skipped, and it
        // must leave no half signed-in user behind.
        QVERIFY(!account().busy());
        QVERIFY(!account().user());
    }

    // One end per request, listeners hearing it with the busy flag free: the
    // callbacks, or the logged-out dialog alone when the status says the
    // session ended (here a password change of a signed-in user).
    void aPasswordChangeEndsOnce_data()
    {
        QTest::addColumn<QString>("status"); // empty: the demo's own
        QTest::addColumn<int>("signedIn");
        QTest::addColumn<int>("dialogs");
        QTest::newRow("signed in") << QString() << 1 << 0;
        // Here the change and the sign-in succeed and only the status check fails. The operation
        // then ends with neither a user nor an error, and the dialog is the one sign of it.
        QTest::newRow("the session ended") << R"({"status":"fail","reason":"invalid token"})" << 0 << 1;
    }

    void aPasswordChangeEndsOnce()
    {
        QFETCH(QString, status);
        QFETCH(int, signedIn);
        QFETCH(int, dialogs);
        // Signs a user in through the status request alone. This has to come before the status
        // script below, or the row with "invalid token" would already fail here.
        StatusRefresh first;
        first.token = QStringLiteral("demo-signed-in");
        test::await(account().refreshUserStatus(first));
        QVERIFY(isSignedIn(account()));
        // A password change that succeeds is followed by a sign-in with the new password and then
        // a status check, so each of these commands needs its answer.
        script(dispatch, QStringLiteral(R"({"status":"ok"})"), QStringLiteral("change"));
        script(dispatch, signInReply(), QStringLiteral("signin"));
        if (!status.isEmpty()) script(dispatch, status, QStringLiteral("status"));
        QList<bool> busyWhenHeard;
        // Connected after the first sign-in, so only signals of the password change are noted.
        // Each entry is the busy flag as a listener finds it when it hears the signal.
        connect(&account(), &AccountService::changed, this, [&] { busyWhenHeard.append(account().busy()); });
        Ended ended;
        recorded(ended,
                 test::await(account().changePassword({QStringLiteral("ann@b.com"), QStringLiteral("secret1"), QStringLiteral("246810")})));
        QCOMPARE(ended.signedIn.size(), signedIn);
        QCOMPARE(ended.errors, QStringList());
        // Without this the next check would pass on an empty list. When the session ended, a
        // signal is not demanded.
        if (signedIn) QVERIFY(!busyWhenHeard.isEmpty());
        QVERIFY(!busyWhenHeard.contains(true));
        const auto shown = [this] {
            // The dialog is found by its object name anywhere below the root, and a hidden one
            // does not count.
            int count = 0;
            for (QWidget *widget : m_rig->root()->findChildren<QWidget *>(QStringLiteral("DeviceLoggedOutDialog")))
                if (widget->isVisible()) ++count;
            return count;
        };
        // The dialog may open after the operation has returned, so its count is polled.
        QTRY_COMPARE(shown(), dialogs);
    }

    void signUpSignsInAndStaysNewAfterARestart()
    {
        script(dispatch, QStringLiteral(R"({"status":"ok"})"), QStringLiteral("signup_verify"));
        script(dispatch, signInReply(), QStringLiteral("signin"));
        Ended ended;
        const auto outcome =
            recorded(ended, test::await(account().signUp(signUpOf(QStringLiteral("new@zatra.example"), QStringLiteral("p+ss word")))));
        QCOMPARE(outcome, AccountRequestOutcome::done);
        QCOMPARE(ended.errors, QStringList());
        QCOMPARE(ended.signedIn.size(), 1);
        // The scripted sign-in reply holds a uid and no name, yet the signed-in user must carry
        // the name that was registered.
        QCOMPARE(ended.signedIn[0].name, std::optional<QString>(QStringLiteral("new@zatra.example")));

        // One sign-up call leads to a sign-in with the same name and password and then to a status
        // check with the token from its reply.
        const auto signIns = commands("signin");
        QCOMPARE(signIns.size(), size_t(1));
        QCOMPARE(field(signIns[0], "name"), std::string("new@zatra.example"));
        QCOMPARE(field(signIns[0], "password"), std::string("p+ss word"));
        QCOMPARE(field(signIns[0], "type"), std::string("email"));
        // A new account has no device to release, so the field must be absent and not just empty.
        QCOMPARE(signIns[0].params.count("tid"), size_t(0));
        const auto statuses = commands("status");
        QCOMPARE(statuses.size(), size_t(1));
        QCOMPARE(field(statuses[0], "token"), std::string("demo-new-user"));
        QCOMPARE(userTypeName(account()), QStringLiteral("new"));
        QVERIFY(!account().busy());

        // A restart of the services: the stored user and the stored marks.
        AccountService restarted;
        test::await(restarted.loadFuture());
        QVERIFY(isSignedIn(restarted));
        QCOMPARE(userTypeName(restarted), QStringLiteral("new"));
        QVERIFY(restarted.userNeverPurchased());
    }

    void phoneSignUpSignsInWithTheRegisteredName()
    {
        script(dispatch, QStringLiteral(R"({"status":"ok"})"), QStringLiteral("signup_verify"));
        script(dispatch, signInReply(), QStringLiteral("signin"));
        SignUpRequest request = signUpOf(QStringLiteral("14155550100"));
        // The flag keeps the number as it is. Without that, a prefix such as the 86 a password
        // change puts before "12345" could make the sign-in use another name than the one
        // registered.
        request.isPhone = true;
        Ended ended;
        recorded(ended, test::await(account().signUp(request)));
        QCOMPARE(ended.errors, QStringList());
        QCOMPARE(ended.signedIn.size(), 1);
        const auto signIns = commands("signin");
        QCOMPARE(signIns.size(), size_t(1));
        QCOMPARE(field(signIns[0], "name"), std::string("14155550100"));
        QCOMPARE(field(signIns[0], "type"), std::string("phone"));
        // Both requests must carry the same type, or the sign-in would look for the new account
        // under the wrong kind of name.
        QCOMPARE(field(commands("signup_verify")[0], "type"), std::string("phone"));
    }

    void signUpIsSkippedWhileARevocationRuns()
    {
        devserver::ScriptedAnswer slow;
        slow.body = R"({"data":{"status":"ok"}})";
        // The delay keeps the revocation running long enough for the three calls below to meet a
        // busy service.
        slow.delay = 500ms;
        server().script("/api/app/user/token/delete", slow);
        bool revoked = false;
        RevokeOptions revoke;
        revoke.token = QStringLiteral("demo-signed-in");
        // The coroutine gets its data as parameters and captures nothing: parameters are kept in
        // its frame, while the lambda object itself is gone once this statement ends, with the
        // coroutine still waiting.
        detach([](bool *revoked, QCoro::Task<AccountResult<User>> revoking) -> QCoro::Task<> {
            const AccountResult<User> result = co_await revoking;
            *revoked = result.done() || result.failed();
        }(&revoked, account().revokeToken(QStringLiteral("1002"), revoke)));
        // Waits until the server has the request, so the revocation is surely under way when the
        // other operations are tried.
        QTRY_COMPARE(server().requestsTo("/api/app/user/token/delete").size(), size_t(1));
        QVERIFY(account().busy());

        Ended ended;
        // A busy service answers at once with skipped. It does not queue the operation and does
        // not report an error.
        QCOMPARE(recorded(ended, test::await(account().signUp(signUpOf(QStringLiteral("ann@b.com"))))), AccountRequestOutcome::skipped);
        QCOMPARE(recorded(ended, test::await(account().changePassword(
                                     {QStringLiteral("ann@b.com"), QStringLiteral("secret1"), QStringLiteral("246810")}))),
                 AccountRequestOutcome::skipped);
        QCOMPARE(recorded(ended, test::await(account().signIn(QStringLiteral("secret1"), QStringLiteral("ann@b.com"), std::nullopt))),
                 AccountRequestOutcome::skipped);
        // Skipped is neither success nor failure, so nothing was recorded, and the next line shows
        // that nothing was sent either.
        QCOMPARE(ended.errors.size() + ended.signedIn.size(), 0);
        QCOMPARE(server().requestsTo(dispatch).size(), size_t(0));
        // Once the revocation has ended, in whatever way, the service must be free again.
        QTRY_VERIFY(revoked);
        QVERIFY(!account().busy());
    }

    void accountCheck_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("reply");   // empty: nothing may be sent
        QTest::addColumn<QString>("outcome"); // "tokens N", a message, or the name and type sent
        const QString ok = QStringLiteral(R"({"status":"ok"})");
        // Each row fills %1 through arg, which returns a new string, so the template can be used
        // again.
        const QString reason = QStringLiteral(R"({"status":"fail","reason":"%1"})");
        // The name is cleaned before it is sent: plus and blanks go, and the digits make it a
        // phone name.
        QTest::newRow("typed +86 and blanks") << "+86 138 0000 0000"
                                              << "secret1" << ok << "8613800000000 phone";
        QTest::newRow("an address, trimmed") << " ann@b.com "
                                             << "secret1" << ok << "ann@b.com email";
        // A single blank is empty once trimmed, so it counts as a missing name.
        QTest::newRow("no name") << " "
                                 << "secret1"
                                 << ""
                                 << "{login_required_fields}";
        QTest::newRow("no password") << "ann@b.com"
                                     << ""
                                     << ""
                                     << "{login_required_fields}";
        QTest::newRow("# in the name") << "ann#@b.com"
                                       << "secret1"
                                       << ""
                                       << "{invalid_character}";
        QTest::newRow("& in the password") << "ann@b.com"
                                           << "a&b"
                                           << ""
                                           << "{invalid_character}";
        QTest::newRow("; in the password") << "ann@b.com"
                                           << "a;b"
                                           << ""
                                           << "{invalid_character}";
        QTest::newRow("not found") << "ann@b.com"
                                   << "secret1" << reason.arg("not found email") << "{login_credential_invalid}";
        QTest::newRow("wrong password") << "ann@b.com"
                                        << "secret1" << reason.arg("invalid user or password") << "{login_credential_invalid}";
        // The list has three entries but only two are objects; the bare 7 is dropped, leaving
        // "tokens 2". With devices to choose from, the refusal counts as done and its value is the
        // list.
        QTest::newRow("full, with devices") << "ann@b.com"
                                            << "secret1"
                                            << R"({"status":"fail","reason":"invalid link","tokens":[{"id":1001},{"id":1002},7]})"
                                            << "tokens 2";
        // With no device to offer for release the same reason becomes an error with a message.
        QTest::newRow("full, no devices") << "ann@b.com"
                                          << "secret1"
                                          << R"({"status":"fail","reason":"invalid link","tokens":[]})"
                                          << "{device_limit_reached}";
        QTest::newRow("another reason") << "ann@b.com"
                                        << "secret1" << reason.arg("banned") << "banned";
        QTest::newRow("no reason") << "ann@b.com"
                                   << "secret1"
                                   << R"({"result":1})"
                                   << "{unexpected_error}";
    }

    void accountCheck()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, reply);
        QFETCH(QString, outcome);
        // Rows with an empty reply must be refused locally, so no answer is set and the request
        // count below has to be 0.
        if (!reply.isEmpty()) script(dispatch, reply, QStringLiteral("catuser"));
        const AccountResult<QList<QVariantMap>> checked = test::await(account().checkAccount(password, name));
        // Stays empty when the check is neither done nor failed, so a skipped check matches no
        // row.
        QString result;
        if (checked.done())
            result = checked.value.isEmpty() ? QStringLiteral("none") : QStringLiteral("tokens %1").arg(checked.value.size());
        if (checked.failed()) result = messageOf(checked.error);
        const auto checks = commands("catuser");
        QCOMPARE(checks.size(), size_t(reply.isEmpty() ? 0 : 1));
        // Three kinds of outcome are compared as text: a key in braces, a token count, and a
        // reason of one word such as "banned". Anything else with a blank is read as name and
        // type, so a plain reason of several words cannot be used in this table.
        if (outcome.startsWith(u'{') || outcome.startsWith(QLatin1String("tokens")) || !outcome.contains(u' ')) {
            QCOMPARE(result, expectedText(outcome));
            return;
        }
        // A check that succeeds brings an empty list: there is no device to choose, and the
        // sign-in can follow.
        QCOMPARE(result, QStringLiteral("none"));
        QCOMPARE(QString::fromStdString(field(checks[0], "name") + " " + field(checks[0], "type")), outcome);
        QCOMPARE(QString::fromStdString(field(checks[0], "password")), password);
    }

    void signInReleasesTheChosenDevice_data()
    {
        QTest::addColumn<QString>("tokenId"); // "-": none
        QTest::addColumn<QString>("sentTid");
        QTest::newRow("a device") << "1002"
                                  << "1002";
        // An id that is present but empty counts as no choice: the field is left out and not sent
        // empty.
        QTest::newRow("an empty id") << ""
                                     << "<none>";
        QTest::newRow("none") << "-"
                              << "<none>";
    }

    void signInReleasesTheChosenDevice()
    {
        QFETCH(QString, tokenId);
        QFETCH(QString, sentTid);
        // With this name cleared, device_model in the request carries the deviceModel set on the
        // next line.
        appContext().deviceModelName.clear();
        appContext().deviceModel = QStringLiteral("Mac14,2");
        appContext().deviceName = QStringLiteral("Ann's Mac");
        script(dispatch, signInReply(), QStringLiteral("signin"));
        Ended ended;
        // "-" stands for an absent optional, which keeps it apart from the row whose optional
        // holds an empty string.
        const std::optional<QString> tid = tokenId == QLatin1String("-") ? std::nullopt : std::optional<QString>(tokenId);
        const auto outcome =
            recorded(ended, test::await(account().signIn(QStringLiteral("p&ss"), QStringLiteral("+86 138 0000 0000"), tid)));
        QCOMPARE(outcome, AccountRequestOutcome::done);
        QCOMPARE(ended.errors, QStringList());
        QCOMPARE(ended.signedIn.size(), 1);
        QVERIFY(isSignedIn(account()));
        const auto signIns = commands("signin");
        QCOMPARE(signIns.size(), size_t(1));
        // The sign-in has no forbidden-character test.
        QCOMPARE(field(signIns[0], "password"), std::string("p&ss"));
        // The sign-in cleans a typed number the way the account check does: "+86 138 0000 0000"
        // becomes 8613800000000.
        QCOMPARE(field(signIns[0], "name"), std::string("8613800000000"));
        QCOMPARE(field(signIns[0], "type"), std::string("phone"));
        QCOMPARE(QString::fromStdString(field(signIns[0], "tid")), sentTid);
        QCOMPARE(field(signIns[0], "device_model"), std::string("Mac14,2"));
        QCOMPARE(field(signIns[0], "device_name"), std::string("Ann's Mac"));
        QCOMPARE(QString::fromStdString(field(signIns[0], "device_os_version")), AppContext::osVersion());
        // The status check after the sign-in must use the token just received.
        QCOMPARE(field(commands("status")[0], "token"), std::string("demo-new-user"));
    }

    // What ./run.sh users meet: the demo's own answers, unscripted.
    void theDemoAnswers()
    {
        QStringList code;
        // The first address already has an account in the demo and is refused a code for
        // registering; the second is unknown there and gets one.
        for (const QString &name : {QStringLiteral("demo@zatra.example"), QStringLiteral("fresh@b.com")}) {
            const AccountResult<> sent = test::await(account().requestVerificationCode({name, QStringLiteral("register"), false}));
            code.append(sent.done() ? QStringLiteral("sent") : messageOf(sent.error));
        }
        QCOMPARE(code, (QStringList{translated(QStringLiteral("email_exist")), QStringLiteral("sent")}));

        const AccountResult<QList<QVariantMap>> refused =
            test::await(account().checkAccount(QStringLiteral("wrong"), QStringLiteral("demo@zatra.example")));
        QCOMPARE(messageOf(refused.error), translated(QStringLiteral("login_credential_invalid")));
        // The right password is still not enough to go straight in: the demo account is full, so
        // the check returns its two devices.
        const AccountResult<QList<QVariantMap>> devices =
            test::await(account().checkAccount(QStringLiteral("demo-pass"), QStringLiteral("demo@zatra.example")));
        QCOMPARE(devices.value.size(), 2);
        QCOMPARE(devices.value[1].value(QStringLiteral("id")).toInt(), 1002);

        Ended ended;
        // Passing the id of the second device, 1002, releases it, and that makes room for this
        // sign-in.
        recorded(ended,
                 test::await(account().signIn(QStringLiteral("demo-pass"), QStringLiteral("demo@zatra.example"), QStringLiteral("1002"))));
        QCOMPARE(ended.errors, QStringList());
        QVERIFY(isSignedIn(account()));
        QCOMPARE(account().user()->name, std::optional<QString>(QStringLiteral("demo@zatra.example")));
        QCOMPARE(userTypeName(account()), QStringLiteral("vip"));
    }

    void failuresHoldNeitherPasswordNorCode_data()
    {
        QTest::addColumn<int>("status"); // 0: the connection drops
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("logged"); // a failure event is expected
        QTest::newRow("dropped") << 0 << "" << true;
        // The two failures differ in what is recorded: a dropped connection leaves an analytics
        // event, this answer does not.
        QTest::newRow("bad gateway, no body") << 502 << "" << false;
    }

    void failuresHoldNeitherPasswordNorCode()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(bool, logged);
        devserver::ScriptedAnswer failing;
        // Limits the script to the sign-up, so other commands on the same path do not get the
        // failure.
        failing.cmd = "signup_verify";
        failing.closeWithoutAnswer = status == 0;
        // Status 0 is only the table's mark for a dropped connection; the answer then gets 200,
        // which is not sent because the connection closes first.
        failing.status = status == 0 ? 200 : status;
        failing.body = body.toStdString();
        failing.contentType = "text/plain";
        server().script(dispatch, failing);
        // The recorder is one instance for the whole process and may hold events of earlier rows,
        // so only those after this position are looked at.
        const qsizetype eventsBefore = platform::AnalyticsRecorder::instance().events().size();

        Ended ended;
        // Both values are unlike anything else in the test, so finding one in a text can only mean
        // that it leaked from the request.
        recorded(ended, test::await(account().signUp(
                            signUpOf(QStringLiteral("ann@b.com"), QStringLiteral("Pw-77Secret"), QStringLiteral("913577")))));
        QCOMPARE(ended.errors.size(), 1);
        // The error message comes first, then one text per new event. Turning all parameters into
        // JSON lets the search reach nested values too.
        QStringList seen{ended.errors.first()};
        for (const auto &event : platform::AnalyticsRecorder::instance().events().mid(eventsBefore))
            seen.append(QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(event.parameters)).toJson()));
        // More than one text means that at least one event was recorded. This keeps the dropped
        // row from passing just because there was nothing to search.
        QCOMPARE(seen.size() > 1, logged);
        for (const QString &text : seen) {
            QVERIFY2(!text.contains(QLatin1String("Pw-77Secret")), qPrintable(text));
            QVERIFY2(!text.contains(QLatin1String("913577")), qPrintable(text));
        }
    }
};

// The moc file included below is needed because the Q_OBJECT class is declared in this source file
// and not in a header.
ZATRA_TEST_MAIN(TstRegistrationRequests)
#include "tst_registration_requests.moc"
