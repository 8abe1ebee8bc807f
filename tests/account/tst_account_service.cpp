/*
 * Exercises the account service through status refreshes, sign-out, token revocation, refused
 * sessions and restarts, against a demo server that can be told what to answer. Before a test
 * runs, init() builds a new rig, empties the stored user and two preference flags, waits for the
 * initial load and clears the request log, so counts start from zero. A typical test signs in
 * through a real status request, scripts the next answer, refreshes, and then compares the user in
 * memory with the stored record, the visible dialogs and the calls the rig's host received. Slots
 * ending in _data() supply the rows for the slot of the same name.
 */
#include "account/account_dialogs.h"
#include "account/account_service.h"
#include "analytics/analytics_recorder.h"
#include "app/app_root.h"
#include "app/app_seams.h"
#include "connection/node_service.h"
#include "connection/tunnel_service.h"
#include "core/analytics/analytics_service.h"
#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "core/app/service_locator.h"
#include "core/hosts/host_state.h"
#include "core/l10n/locale_service.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_storage.h"
#include "support/app_root_fixture.h"
#include "support/page_rig.h"
#include "support/test_main.h"
#include "ui/popup_dialog.h"

#include <QJsonDocument>
#include <QPushButton>
#include <QSignalSpy>

using namespace zatra;
using namespace std::chrono_literals;

namespace {

// Text that is not valid JSON becomes an empty object here instead of an error, so a typo in a
// literal shows up later as a user without members.
User userFrom(const QString &reply) { return User::fromStatusReply(QJsonDocument::fromJson(reply.toUtf8()).object()); }

// The service's refusal of a session with that reason, as the status reply raises it.
std::exception_ptr refusal(const QString &reason)
{
    // make_exception_ptr() packs the error without throwing it, which is the form
    // handleAccountError() takes.
    return std::make_exception_ptr(
        AccountError::refusedBy({{QStringLiteral("status"), QStringLiteral("fail")}, {QStringLiteral("reason"), reason}}));
}

// Counts from AppClock, so a pinned clock moves the result too. The text is UTC with whole
// seconds: with the clock at 2030-01-01 00:00:00, endIn(3600) gives "2030-01-01 01:00:00", and a
// negative argument gives a time already past.
QString endIn(qint64 seconds) { return AppClock::now().addSecs(seconds).toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

// A signed-in user of the given status members, with plan time left.
User signedIn(const QString &token, const QString &statusMembers = QStringLiteral(R"("status":"ok")"),
              const QString &type = QStringLiteral("vip"))
{
    // %1 is a run of members and not one value, so a caller can pass a status together with a
    // reason. The four-argument arg() fills all places in one pass, so a percent sign inside a
    // token could not be taken for a place. The uid 10001 and the token id 1001 are fixed.
    return userFrom(
        QStringLiteral(R"({%1,"token":{"token":"%2","id":1001},"user":{"uid":"10001","name":"ann","access":{"type":"%3"},"endtime":"%4"}})")
            .arg(statusMembers, token, type, endIn(3600)));
}

// Turns a stored exception into text the checks can compare. The "api:" prefix keeps an
// ApiException apart from an AccountError with the same words, which matters where both read
// "invalid token". The pointer must not be null, as rethrowing a null one is undefined.
QString messageOf(std::exception_ptr error)
{
    // The content of an exception_ptr can be reached only by throwing it again, hence the try
    // block around a single rethrow.
    try {
        std::rethrow_exception(error);
    } catch (const ApiException &exception) {
        return QStringLiteral("api:") + exception.message;
    } catch (const AccountError &exception) {
        return exception.message;
    } catch (...) {
        return QStringLiteral("?");
    }
}

// What refreshes ended in, as their results told.
struct Outcome {
    int successes = 0;
    QStringList errors;

    // A result may be neither done nor failed, as when a refresh is held back or its session has
    // ended. It then counts on neither side, so the tests recognise it by successes +
    // errors.size() being 0.
    void add(const AccountResult<User> &result)
    {
        if (result.done()) ++successes;
        if (result.failed()) errors.append(messageOf(result.error));
    }
};

// Lets a refresh run on while the test does something else. The task is taken by value, so the
// coroutine owns it; outcome and done are plain pointers and must outlive it. done is set last, so
// a test that sees it true finds the outcome complete.
QCoro::Task<> markDone(QCoro::Task<AccountResult<User>> task, Outcome *outcome, bool *done)
{
    const AccountResult<User> result = co_await task;
    outcome->add(result);
    *done = true;
}

} // namespace

// The account service against the demo service over TLS and the real keyring.
class TstAccountService : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ServiceRig> m_rig;

    devserver::Server &server() { return m_rig->server(); }
    AccountService &account() { return m_rig->account(); }
    std::shared_ptr<Preferences> prefs() { return locator().get<Preferences>(); }
    // Reads the storage again at every call, so it shows what was really written and not what the
    // service holds. No value means there is no record.
    std::optional<QJsonValue> storedUser() { return test::await(secureReadJson(securekey::user)); }
    // Counts from the last clearRequests(), so a sign-in made after it is included.
    size_t requestsTo(const char *path) { return server().requestsTo(path).size(); }

    QList<PopupDialog *> openDialogs() const
    {
        QList<PopupDialog *> open;
        // The search covers the whole tree below the root and also finds hidden dialogs, so
        // visibility decides what counts as open.
        for (PopupDialog *dialog : m_rig->root()->findChildren<PopupDialog *>())
            if (dialog->isVisible()) open.append(dialog);
        return open;
    }

    void script(const QString &body)
    {
        // The other fields keep their defaults. Tests that need an HTTP status, a delay or a
        // dropped connection fill in their own answer.
        devserver::ScriptedAnswer answer;
        answer.body = body.toStdString();
        server().script("/light/dispatch/v2", answer);
    }

    // Signs in as a demo account through a status refresh.
    void signInAs(const QString &token)
    {
        StatusRefresh refresh;
        refresh.token = token;
        // The result is dropped because the check below looks at the user it should have left.
        // This request counts in the server's log and sets the time of the last refresh, which
        // some tests rely on and others clear away.
        test::await(account().refreshUserStatus(refresh));
        // QVERIFY returns from this helper and not from the test that called it, so after a failed
        // sign-in the test is marked as failed but runs on.
        QVERIFY(account().user());
    }

private Q_SLOTS:
    // Qt Test calls this before every test function and again for every data row, so rows do not
    // inherit each other's user or flags.
    void init()
    {
        m_rig = std::make_unique<test::ServiceRig>();
        AppClock::setFixedNow(std::nullopt);
        QString error;
        QVERIFY2(m_rig->start(&error), qPrintable(error));
        // The keyring is not part of the rig and keeps its content between tests, so a user left
        // there by an earlier one has to be deleted.
        test::await(secureDelete(securekey::user));
        // These two flags decide between user types such as "new", "free" and "free_purchased", so
        // a leftover would change the expected names.
        prefs()->remove(prefkey::isNewUser);
        prefs()->remove(prefkey::userNeverPurchased);
        // The initial load has to be over before a test sets a user, or its late end could mix
        // with what the test does.
        test::await(account().loadFuture());
        // Comes last so that nothing sent during start-up is counted by a test.
        server().clearRequests();
    }

    // Runs after a failed row as well, so a clock pinned by a test that stopped halfway does not
    // reach the next one.
    void cleanup()
    {
        m_rig.reset();
        AppClock::setFixedNow(std::nullopt);
    }

    void signedInAndUserType_data()
    {
        QTest::addColumn<QString>("reply"); // empty: no user
        QTest::addColumn<bool>("newUser");
        QTest::addColumn<bool>("neverPurchased");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("typeName");
        // %3 has no quotes around it, so a row can give either null or a quoted name. %1 takes one
        // or more status members.
        const QString user =
            QStringLiteral(R"({%1,"token":{"token":"t"},"user":{"uid":"%2","name":%3,"access":{"type":"%4"},"endtime":"%5"}})");
        const QString ok = QStringLiteral(R"("status":"ok")");
        const QString later = endIn(3600);
        QTest::newRow("no user") << QString() << false << false << false << "anonymous";
        // Having a user is not enough to be signed in: without a name, or with uid 0 as in the
        // next row, it counts as a guest, even with the type vip and an hour left.
        QTest::newRow("guest: no name") << user.arg(ok, "20001", "null", "vip", later) << false << false << false << "guest";
        QTest::newRow("uid 0") << user.arg(ok, "0", "\"ann\"", "vip", later) << false << false << false << "guest";
        // The new-user flag wins over the vip type and the time left, which alone would give
        // "vip".
        QTest::newRow("new") << user.arg(ok, "1", "\"ann\"", "vip", later) << true << false << true << "new";
        // The reason "not time" still leaves the user signed in but takes the vip type away. The
        // never-purchased flag then chooses the name: unset gives "free_purchased", set gives
        // "free" in the next row.
        QTest::newRow("out of time, bought before") << user.arg(R"("status":"fail","reason":"not time")", "1", "\"ann\"", "vip", later)
                                                    << false << false << true << "free_purchased";
        QTest::newRow("out of time, never bought")
            << user.arg(R"("status":"fail","reason":"not time")", "1", "\"ann\"", "vip", later) << false << true << true << "free";
        QTest::newRow("out of data") << user.arg(R"("status":"fail","reason":"not flow")", "1", "\"ann\"", "vip", later) << false << true
                                     << true << "free";
        // A failure for any reason other than time or data makes even a complete user a guest.
        // Compare the rows above, which differ from this one in the reason.
        QTest::newRow("another failure") << user.arg(R"("status":"fail","reason":"banned")", "1", "\"ann\"", "vip", later) << false << false
                                         << false << "guest";
        // The never-purchased flag has no effect on a running vip plan. The next row has the same
        // flag but an end time ten seconds ago, and there it shows as "free".
        QTest::newRow("vip") << user.arg(ok, "1", "\"ann\"", "vip", later) << false << true << true << "vip";
        QTest::newRow("vip whose time ended") << user.arg(ok, "1", "\"ann\"", "vip", endIn(-10)) << false << true << true << "free";
        QTest::newRow("free, bought before") << user.arg(ok, "1", "\"ann\"", "free", later) << false << false << true << "free_purchased";
        QTest::newRow("free, never bought") << user.arg(ok, "1", "\"ann\"", "free", later) << false << true << true << "free";
    }

    void signedInAndUserType()
    {
        QFETCH(QString, reply);
        QFETCH(bool, newUser);
        QFETCH(bool, neverPurchased);
        QFETCH(bool, signedIn);
        QFETCH(QString, typeName);
        // The preferences are written before the service is built, so it meets them the way it
        // would at a start of the app.
        if (newUser) prefs()->setBool(prefkey::isNewUser, true);
        if (neverPurchased) prefs()->setBool(prefkey::userNeverPurchased, true);
        // A separate service, not the rig's, so that it begins with the flags just set. The load
        // is awaited before setUser(); init() emptied the record, so the load itself brings no
        // user.
        AccountService service;
        test::await(service.loadFuture());
        if (!reply.isEmpty()) service.setUser(userFrom(reply));
        QCOMPARE(isSignedIn(service), signedIn);
        QCOMPARE(userTypeName(service), typeName);
    }

    void timeAndDataLeft_data()
    {
        QTest::addColumn<QString>("user"); // empty: no user
        QTest::addColumn<qint64>("secondsLeft");
        QTest::addColumn<QString>("dataLeft");
        QTest::addColumn<bool>("usedUp");
        // Without a user there is nothing left to use, so the data counts as used up.
        QTest::newRow("no user") << QString() << qint64(0) << "0 B" << true;
        // 1536 / 1024 is 1.5, which is shown rounded as "2 KB". A missing end time gives 0 seconds
        // and does not affect the data.
        QTest::newRow("no end time, 1536 bytes") << R"({"user":{"allflow":1536}})" << qint64(0) << "2 KB" << false;
        // The end lies 500 ms after the pinned clock, and the cast to seconds cuts that to 0. Half
        // a byte is shown as "0 B" yet is more than nothing, so used up must come from the number
        // and not from the text.
        QTest::newRow("half a second, half a byte")
            << R"({"user":{"endtime":"2030-01-01 00:00:00.500","allflow":0.5}})" << qint64(0) << "0 B" << false;
        // An unlimited plan needs no allflow member. The end is one hour after the pinned
        // midnight, so 3600 seconds are left.
        QTest::newRow("an hour, unlimited") << R"({"user":{"endtime":"2030-01-01 01:00:00","flow_infinite":true}})" << qint64(3600)
                                            << QStringLiteral("∞") << false;
        // The end is a full day before the pinned clock, and the time left stops at 0 instead of
        // going negative.
        QTest::newRow("ended, none left") << R"({"user":{"endtime":"2029-12-31 00:00:00","allflow":0}})" << qint64(0) << "0 B" << true;
        // The amount may also arrive as text; "0" has to be read as the number 0.
        QTest::newRow("exactly 0 bytes") << R"({"user":{"allflow":"0"}})" << qint64(0) << "0 B" << true;
        QTest::newRow("negative bytes") << R"({"user":{"allflow":-5}})" << qint64(0) << "0 B" << true;
        // The largest unit is YB, 1024^8 bytes or about 1.2089e24. 1e30 divided by that is about
        // 827180.6, shown as 827181, so larger amounts raise the number and do not look for a
        // further unit.
        QTest::newRow("1e30 bytes: beyond the table, still data left")
            << R"({"user":{"allflow":1e30}})" << qint64(0) << "827181 YB" << false;
        // Dividing by 1024^8 leaves exactly 1024, the point where a smaller unit would give way to
        // the next one. As none follows YB, the number stays.
        QTest::newRow("1024^9 bytes, the first beyond the table")
            << R"({"user":{"allflow":1.2379400392853803e27}})" << qint64(0) << "1024 YB" << false;
    }

    void timeAndDataLeft()
    {
        QFETCH(QString, user);
        QFETCH(qint64, secondsLeft);
        QFETCH(QString, dataLeft);
        QFETCH(bool, usedUp);
        // The rows' end times are written against this midnight, so the expected seconds hold on
        // whatever day the test runs.
        AppClock::setFixedNow(QDateTime(QDate(2030, 1, 1), QTime(0, 0), QTimeZone::utc()));
        if (!user.isEmpty()) account().setUser(userFrom(user));
        // duration_cast cuts off fractions towards zero, which the half-second row depends on.
        QCOMPARE(std::chrono::duration_cast<std::chrono::seconds>(remainingTime(account())).count(), secondsLeft);
        QCOMPARE(dataLeftText(account()), dataLeft);
        QCOMPARE(dataUsedUp(account()), usedUp);
    }

    void refreshOutcomes_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("scripted"); // a fixed status answer; "hang up" drops the connection
        QTest::addColumn<int>("successes");
        // The expected start of the error text. An empty text means no error, "api:" accepts any
        // ApiException, and "unexpected" is swapped for the translated message in the test.
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("typeName");
        QTest::addColumn<bool>("tunnelOff");
        QTest::newRow("ok") << "demo-signed-in" << QString() << 1 << QString() << "vip" << false;
        // Running out of time or data is reported as a success with a changed user, not as an
        // error, and it also switches the tunnel off.
        QTest::newRow("not time keeps the user") << "demo-out-of-time" << QString() << 1 << QString() << "free_purchased" << true;
        QTest::newRow("not flow keeps the user") << "demo-out-of-data" << QString() << 1 << QString() << "free_purchased" << true;
        QTest::newRow("guest") << "demo-guest" << QString() << 1 << QString() << "guest" << false;
        // The reply names a user without name or plan. The type is still "vip" afterwards because
        // the user from before the failed refresh is kept.
        QTest::newRow("another reason reaches the caller")
            << "demo-signed-in"
            << R"({"status":"fail","reason":"server busy","user":{"uid":"10001"}})" << 0 << "server busy"
            << "vip" << false;
        QTest::newRow("no reason: unexpected error") << "demo-signed-in"
                                                     << R"({"status":"fail","user":{"uid":"10001"}})" << 0 << "unexpected"
                                                     << "vip" << false;
        // A status of "ok" is not enough for a success: without a token object the refresh ends in
        // the unexpected error and the earlier user stays.
        QTest::newRow("no token object") << "demo-signed-in"
                                         << R"({"status":"ok","user":{"uid":"10001"}})" << 0 << "unexpected"
                                         << "vip" << false;
        QTest::newRow("transport failure") << "demo-signed-in"
                                           << "hang up" << 0 << "api:"
                                           << "vip" << false;
    }

    void refreshOutcomes()
    {
        QFETCH(QString, token);
        QFETCH(QString, scripted);
        QFETCH(int, successes);
        QFETCH(QString, error);
        QFETCH(QString, typeName);
        QFETCH(bool, tunnelOff);
        // A signed-in vip first, so a failed refresh shows what it kept.
        signInAs(QStringLiteral("demo-signed-in"));
        if (scripted == QLatin1String("hang up")) {
            devserver::ScriptedAnswer hangUp;
            hangUp.closeWithoutAnswer = true;
            server().script("/light/dispatch/v2", hangUp);
        } else if (!scripted.isEmpty()) {
            script(scripted);
        }
        // The sign-in above may have reached the host as well, so its calls are dropped. The spy
        // is created after the sign-in for the same reason: both should hold just what the refresh
        // under test caused.
        m_rig->host().clear();
        QSignalSpy changed(&account(), &AccountService::changed);

        Outcome outcome;
        StatusRefresh refresh;
        refresh.token = token;
        outcome.add(test::await(account().refreshUserStatus(refresh)));

        QCOMPARE(outcome.successes, successes);
        QCOMPARE(outcome.errors.size(), error.isEmpty() ? 0 : 1);
        // The text comes from the locale service, so the row holds in whichever language is
        // active.
        if (error == QLatin1String("unexpected")) error = localeServiceOf().translate(QStringLiteral("unexpected_error"));
        // Compares the beginning only, because the text behind "api:" for a dropped connection is
        // not fixed by the row.
        if (!error.isEmpty()) QVERIFY2(outcome.errors.first().startsWith(error), qPrintable(outcome.errors.first()));
        // Listeners are told once whether the refresh succeeded or failed.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(userTypeName(account()), typeName);
        QVERIFY(openDialogs().isEmpty());
        // The "off" call may arrive after the refresh has returned, so its presence is waited for.
        if (tunnelOff) QTRY_VERIFY(m_rig->host().methods().contains(QStringLiteral("off")));
        else QVERIFY(!m_rig->host().methods().contains(QStringLiteral("off")));
        // What is stored is what is held.
        const auto stored = storedUser();
        QVERIFY(stored);
        // The record is taken through fromStored() first, so this also checks that a user survives
        // being written and read back.
        QCOMPARE(User::fromStored(stored->toObject()).data, account().user()->data);
        QVERIFY(!account().busy());
    }

    // A reply with one member of the wrong type is refused whole: the user
    // that was there stays, nothing is switched off and nobody hears of it
    // (a caller that signs out on any error would otherwise sign out).
    void wrongTypedStatusKeepsThePreviousUser_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("member");
        // %2 sits inside the user object and is followed by two closing braces. A row can
        // therefore close the user itself and open another member: with "allflow":5},
        // "tokens":{"id":1 the two braces close tokens and the whole reply.
        const QString user = QStringLiteral(R"({"status":%1,"token":{"token":"tk","id":1001},"user":{"uid":"10001","name":"ann",%2}})");
        const QString ok = QStringLiteral(R"("ok")");
        QTest::newRow("access a text") << user.arg(ok, R"("access":"vip","allflow":5)") << "access";
        // Being out of plan time normally counts as a success that changes the user, so this row
        // shows that the type check also comes before that case takes effect.
        QTest::newRow("access a text, plan ended") << user.arg(R"("fail","reason":"not time")", R"("access":"vip")") << "access";
        QTest::newRow("user a text") << R"({"status":"ok","token":{"token":"tk"},"user":"ann"})"
                                     << "user";
        QTest::newRow("token a text") << R"({"status":"ok","token":"tk","user":{"uid":"10001"}})"
                                      << "token";
        QTest::newRow("tokens a map") << user.arg(ok, R"("allflow":5}, "tokens":{"id":1)") << "tokens";
        // The added "x":{ is there just to use up one of the two closing braces, since the tokens
        // list is already closed.
        QTest::newRow("a device a number") << user.arg(ok, R"("allflow":5}, "tokens":[{"id":1},2],"x":{)") << "tokens";
        // 1e300 is valid JSON but far beyond the range of an integer type. The next rows send such
        // values as text, which must be refused in the same way.
        QTest::newRow("score 1e300") << user.arg(ok, R"("score":1e300)") << "score";
        QTest::newRow("score -1e300") << user.arg(ok, R"("score":"-1e300")") << "score";
        QTest::newRow("score a text infinity") << user.arg(ok, R"("score":"inf")") << "score";
    }

    void wrongTypedStatusKeepsThePreviousUser()
    {
        QFETCH(QString, body);
        QFETCH(QString, member);
        // Some rows are pieced together from unbalanced parts. A body that did not parse would
        // fail as a broken answer and never reach the type check, so the row itself is checked
        // first.
        QVERIFY2(QJsonDocument::fromJson(body.toUtf8()).isObject(), qPrintable(body));
        signInAs(QStringLiteral("demo-signed-in"));
        // A copy, because the service's own user is what the refresh might replace.
        const User before = *account().user();
        script(body);
        m_rig->host().clear();
        QSignalSpy changed(&account(), &AccountService::changed);
        // The recorder is one shared instance that may already hold events from earlier tests, so
        // only those added from here on are looked at.
        const qsizetype eventsBefore = platform::AnalyticsRecorder::instance().events().size();

        Outcome outcome;
        bool signedOut = false;
        const AccountResult<User> result = test::await(account().refreshUserStatus());
        outcome.add(result);
        // Plays a caller that signs out on any error. A wrong-typed reply must not arrive as
        // failed, or this would end the session.
        if (result.failed()) detach(account().signOut({[&] { signedOut = true; }}));

        QCOMPARE(outcome.successes, 0);
        QVERIFY(!signedOut);
        // Differs from a failure with a reason, such as "server busy", which does notify once.
        QCOMPARE(changed.count(), 0);
        QCOMPARE(account().user()->data, before.data);
        QCOMPARE(account().user()->endTime, before.endTime);
        QCOMPARE(account().user()->flow, before.flow);
        QCOMPARE(userTypeName(account()), QStringLiteral("vip"));
        QCOMPARE(User::fromStored(storedUser()->toObject()).data, before.data);
        QVERIFY(!m_rig->host().methods().contains(QStringLiteral("off")));
        QVERIFY(openDialogs().isEmpty());
        QStringList logged;
        for (const auto &event : platform::AnalyticsRecorder::instance().events().mid(eventsBefore))
            if (event.name == QLatin1String("error_app_api")) logged.append(event.parameters.value(QStringLiteral("reason")).toString());
        // Comparing whole lists asks for exactly one entry, and that entry has to name the
        // offending member.
        QCOMPARE(logged, QStringList{QStringLiteral("wrong type: ") + member});
    }

    // A failed request is no word of the service on the session: the user and
    // the stored record stay as they were, and the caller hears of the failure.
    void aFailedStatusRequestKeepsTheUser_data()
    {
        QTest::addColumn<int>("status"); // 0: the connection drops unanswered
        QTest::addColumn<QString>("body");
        QTest::newRow("a gateway's page") << 502 << "<html><body><h1>502 Bad Gateway</h1></body></html>";
        QTest::newRow("an HTTP error with an object") << 500 << R"({"status":"fail"})";
        // Valid JSON, but not an object, so the "fail" inside it must not be read as a status.
        QTest::newRow("a JSON array") << 200 << R"([{"status":"fail"}])";
        // The text starts like a good reply and even holds the token. As it does not parse, none
        // of it may be used.
        QTest::newRow("a cut body") << 200 << R"({"status":"ok","token":{"token":"demo-signed-in")";
        // HTTP 200 with an error member and no status still counts as a failed request.
        QTest::newRow("an error body") << 200 << R"({"error":"maintenance"})";
        QTest::newRow("an empty body") << 200 << QString();
        QTest::newRow("no answer") << 0 << QString();
    }

    void aFailedStatusRequestKeepsTheUser()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        signInAs(QStringLiteral("demo-signed-in"));
        const User before = *account().user();
        devserver::ScriptedAnswer answer;
        answer.status = status;
        answer.body = body.toStdString();
        // The connection is closed without a reply in the row with status 0, so that status is
        // never sent.
        answer.closeWithoutAnswer = status == 0;
        if (body.startsWith(u'<')) answer.contentType = "text/html";
        server().script("/light/dispatch/v2", answer);

        Outcome outcome;
        outcome.add(test::await(account().refreshUserStatus()));
        QCOMPARE(outcome.successes, 0);
        QCOMPARE(outcome.errors.size(), 1);
        // The prefix shows that the failure came as an ApiException and not as a refusal of the
        // session.
        QVERIFY2(outcome.errors.first().startsWith(QStringLiteral("api:")), qPrintable(outcome.errors.first()));
        // A sign-out, had one started, would show its dialog at once.
        test::expectNothingFor(50, "a signed-out dialog");
        QVERIFY(openDialogs().isEmpty());
        QVERIFY(isSignedIn(account()));
        QCOMPARE(account().user()->data, before.data);
        QCOMPARE(User::fromStored(storedUser()->toObject()).data, before.data);
    }

    // The service's own refusal signs out whatever the other members hold.
    void theServicesRefusalEndsTheSession_data()
    {
        QTest::addColumn<QString>("body");
        // An empty list is the wrong type for user, and with "ok" such a reply would be ignored as
        // a whole. The reason has to be looked at before the types, or this session would never
        // end.
        QTest::newRow("invalid token, user an empty list") << R"({"status":"fail","reason":"invalid token","user":[]})";
        QTest::newRow("invalid user, token a text") << R"({"status":"fail","reason":"invalid user","token":"x","user":{"uid":"10001"}})";
        // Here there is no reason at all; the missing uid ends the session. The same failure with
        // a uid is the unexpected error in refreshOutcomes and keeps the user.
        QTest::newRow("no uid") << R"({"status":"fail","token":{"token":"x"}})";
    }

    void theServicesRefusalEndsTheSession()
    {
        QFETCH(QString, body);
        signInAs(QStringLiteral("demo-signed-in"));
        script(body);
        Outcome outcome;
        outcome.add(test::await(account().refreshUserStatus()));
        QTRY_COMPARE(openDialogs().size(), 1);
        // The caller gets neither a success nor an error, since the service deals with the refusal
        // through its dialog.
        QCOMPARE(outcome.successes + outcome.errors.size(), 0);
        openDialogs().first()->dismissButton()->click();
        // The sign-out starts when the dialog is dismissed and takes a moment to finish, so it is
        // waited for.
        QTRY_VERIFY(!account().user());
        QVERIFY(!storedUser());
    }

    void invalidTokenShowsOneDialogThenSignsOutWithoutRevocation()
    {
        // Set directly, because signing in with a token the server refuses would leave no user to
        // expire. The refresh below names no token, so it uses the one held here.
        account().setUser(signedIn(QStringLiteral("expired")));
        QVERIFY(isSignedIn(account()));
        Outcome outcome;
        outcome.add(test::await(account().refreshUserStatus()));
        // Another service noticing the same expiry adds no second dialog.
        account().handleAccountError(refusal(QStringLiteral("invalid user")));
        QTRY_COMPARE(openDialogs().size(), 1);
        // The user stays in place while the dialog is open; only dismissing it signs out.
        QVERIFY(account().user());
        QCOMPARE(outcome.successes + outcome.errors.size(), 0);

        openDialogs().first()->dismissButton()->click();
        QTRY_VERIFY(!account().user());
        QVERIFY(!storedUser());
        // The service has already refused this token, so the sign-out sends no revocation for it.
        QCOMPARE(requestsTo("/api/app/user/token/delete"), size_t(0));
        QTRY_VERIFY(openDialogs().isEmpty());
    }

    void anExpiredSessionNoticedTwiceShowsOneDialogAndSignsOutOnce_data()
    {
        QTest::addColumn<bool>("accountFirst");
        // The two rows swap the order of the notices, as either path may be the first to find the
        // session expired and the second has to stay silent.
        QTest::newRow("account service first") << true;
        QTest::newRow("session check first") << false;
    }

    void anExpiredSessionNoticedTwiceShowsOneDialogAndSignsOutOnce()
    {
        installAppSeamsAndPages();
        // An administrator, whose kept identity a second sign-out would delete.
        account().setUser(userFrom(QStringLiteral(
            R"({"status":"ok","token":{"token":"expired","id":5001},"user":{"uid":"10004","name":"root","roles":"admin"}})")));
        const auto sessionNotices = [] {
            // The task is detached rather than awaited, so the second notice arrives while the
            // first is still being handled.
            detach(handleSessionError(
                std::make_exception_ptr(ApiException(QStringLiteral("invalid token"), QStringLiteral("invalid token")))));
        };
        const auto accountNotices = [this] { account().handleAccountError(refusal(QStringLiteral("invalid token"))); };
        QFETCH(bool, accountFirst);
        if (accountFirst) accountNotices();
        sessionNotices();
        if (!accountFirst) accountNotices();
        QTRY_COMPARE(openDialogs().size(), 1);

        // Created once the dialog is open, so it counts the sign-out and not what came before it.
        QSignalSpy signedOut(&account(), &AccountService::changed);
        openDialogs().first()->dismissButton()->click();
        QTRY_COMPARE(signedOut.count(), 1);
        QVERIFY(!account().user());
        QTRY_VERIFY(openDialogs().isEmpty());
        // An administrator's first sign-out leaves a record with the uid. If it were gone here, a
        // second sign-out would have run.
        const auto stored = storedUser();
        QVERIFY(stored);
        QCOMPARE(stored->toObject().value("uid").toString(), QStringLiteral("10004"));
        QCOMPARE(requestsTo("/api/app/user/token/delete"), size_t(0));
        // Looked at again after the waits above, which gave a second sign-out time to show itself.
        QCOMPARE(signedOut.count(), 1);
    }

    void selectionIsRevalidatedOnceWhenPlanTimeIsLeft()
    {
        // A revalidation shows as the going of a selection whose type the list
        // lacks; the selection is put back after each one.
        NodeService &nodes = *m_rig->root()->nodeService();
        // Its type is "vip", while the list applied below has "free" alone, so any revalidation
        // has to drop it.
        const NodeSelection unlisted{QStringLiteral("vip"), QStringLiteral("us"), Node{}};
        int revalidations = 0;
        // Turns a vanished selection into a count. Putting the selection back lets a further
        // revalidation show as well; without that, a second one could not be told from none.
        const auto setUser = [&](const User &user) {
            account().setUser(user);
            if (nodes.selection()) return;
            ++revalidations;
            nodes.setSelection(unlisted);
        };
        nodes.setSelection(unlisted);
        // Cleared by hand so the test starts with the revalidation still due.
        account().selectionRevalidated = false;
        const User outOfTime = userFrom(
            QStringLiteral(R"({"status":"ok","token":{"token":"t"},"user":{"uid":"1","name":"ann","endtime":"%1"}})").arg(endIn(-60)));
        setUser(signedIn(QStringLiteral("t"))); // no node list yet
        setUser(outOfTime);                     // no plan time
        nodes.applyNodeList(QJsonDocument::fromJson(R"({"free":[{"id":1,"host":"a","ip":"1.1.1.1","port":443,"region":"us"}]})").object());
        setUser(outOfTime);
        // Neither plan time without a list nor a list without plan time is enough, and the flag
        // stays false so that the check remains due.
        QCOMPARE(revalidations, 0);
        QVERIFY(!account().selectionRevalidated);
        // The list is there now and the plan has an hour left, so the first call revalidates and
        // sets the flag. The second, identical call finds the flag set and leaves the selection
        // alone.
        setUser(signedIn(QStringLiteral("t")));
        setUser(signedIn(QStringLiteral("t")));
        QCOMPARE(revalidations, 1);
        QVERIFY(account().selectionRevalidated);
    }

    // The service's reason ends a session; a message is the user's text,
    // whatever it reads.
    void theReasonEndsTheSessionNotTheMessage_data()
    {
        QTest::addColumn<QString>("kind"); // "refusal", "api" or "app": the app's own AccountError
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("ends");
        QTest::newRow("a status refusal") << "refusal" << QString() << "invalid user" << true;
        // Message and reason differ on purpose. The reason decides here, and the next row turns
        // the two around to show that "invalid token" as a message ends nothing.
        QTest::newRow("an error map's reason") << "api"
                                               << "Signed in elsewhere"
                                               << "invalid token" << true;
        QTest::newRow("an error map's message only") << "api"
                                                     << "invalid token"
                                                     << "server busy" << false;
        QTest::newRow("the app's own text") << "app"
                                            << "invalid token" << QString() << false;
        // The reason has to match as a whole; a text that merely begins with "invalid token" goes
        // to the caller.
        QTest::newRow("more text after it") << "refusal" << QString() << "invalid token (expired)" << false;
    }

    void theReasonEndsTheSessionNotTheMessage()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(QString, reason);
        QFETCH(bool, ends);
        account().setUser(signedIn(QStringLiteral("demo-signed-in")));
        // The refusal is the default, and the two lines below replace it for the "api" and "app"
        // rows.
        std::exception_ptr error = refusal(reason);
        if (kind == QLatin1String("api")) error = std::make_exception_ptr(ApiException(message, reason));
        if (kind == QLatin1String("app")) error = std::make_exception_ptr(AccountError(message));
        const std::exception_ptr told = account().handleAccountError(error);
        // A null return means the service has taken over the ending of the session. Anything else
        // is the error the caller should show.
        QCOMPARE(!told, ends);
        if (ends) QTRY_COMPARE(openDialogs().size(), 1);
        else
            QCOMPARE(messageOf(told), kind == QLatin1String("api") ? QStringLiteral("api:") + message
                                      : message.isEmpty()          ? reason
                                                                   : message);
        // Holds for the rows that end the session too, because their dialog has not been dismissed
        // yet.
        QVERIFY(isSignedIn(account()));
    }

    void invalidTokenWithoutASignedInUserReachesTheCaller()
    {
        QSignalSpy changed(&account(), &AccountService::changed);
        QStringList errors;
        // With nobody signed in there is no session to end, so the error comes back instead of
        // opening a dialog.
        errors.append(messageOf(account().handleAccountError(refusal(QStringLiteral("invalid token")))));
        QCOMPARE(errors, QStringList{QStringLiteral("invalid token")});
        QCOMPARE(changed.count(), 1);

        // Without detectLogout even a signed-in user only hears of it.
        account().setUser(signedIn(QStringLiteral("demo-signed-in")));
        AccountErrorHandling quiet;
        quiet.detectLogout = false;
        quiet.notify = false;
        errors.append(messageOf(account().handleAccountError(refusal(QStringLiteral("invalid token")), quiet)));
        QCOMPARE(errors.size(), 2);
        // Still the one from before: setUser() does not emit changed by itself, and notify = false
        // keeps the error handling quiet.
        QCOMPARE(changed.count(), 1);
        QVERIFY(isSignedIn(account()));
    }

    void minimumIntervalHoldsBackRefreshes()
    {
        const QDateTime start = QDateTime::currentDateTimeUtc();
        AppClock::setFixedNow(start);
        signInAs(QStringLiteral("demo-signed-in"));
        // The sign-in's refresh is stamped with the pinned time, and maxAge is measured from
        // there.
        QCOMPARE(account().lastStatusRefresh(), std::optional<QDateTime>(start));
        server().clearRequests();

        Outcome outcome;
        StatusRefresh refresh;
        // With a limit of 300 seconds, the refresh at 100 seconds sends nothing and the one at 301
        // seconds goes out.
        refresh.maxAge = 300s;
        AppClock::setFixedNow(start.addSecs(100));
        outcome.add(test::await(account().refreshUserStatus(refresh)));
        QCOMPARE(requestsTo("/light/dispatch/v2"), size_t(0));
        // A refresh that is held back reports neither success nor failure, so callers must not
        // read the missing error as fresh data.
        QCOMPARE(outcome.successes + outcome.errors.size(), 0);

        AppClock::setFixedNow(start.addSecs(301));
        outcome.add(test::await(account().refreshUserStatus(refresh)));
        QCOMPARE(requestsTo("/light/dispatch/v2"), size_t(1));
        QCOMPARE(outcome.successes, 1);
    }

    void statusRequestCarriesItsFields()
    {
        StatusRefresh refresh;
        refresh.token = QStringLiteral("demo-signed-in");
        refresh.devices = true;
        refresh.used = true;
        // The space, "&", "=" and "|" would break up the query if they were not escaped; "&x=y"
        // would turn into a field of its own.
        refresh.node = QStringLiteral("Tokyo 1&x=y|vip");
        test::await(account().refreshUserStatus(refresh));
        const auto requests = server().requestsTo("/light/dispatch/v2");
        QCOMPARE(int(requests.size()), 1);
        // The demo service checks the signature of the request it received, so signing has to
        // agree with the escaped text.
        QCOMPARE(requests.front().signature.state, devserver::SignatureState::Valid);
        QVERIFY2(QString::fromStdString(requests.front().target)
                     .startsWith(QStringLiteral("/light/dispatch/v2?cmd=status&token=demo-signed-in&devices=1&used=1&node=")),
                 requests.front().target.c_str());
        // Typed text stays one field.
        QCOMPARE(requests.front().params.find("node")->second, std::string("Tokyo 1&x=y|vip"));
        QCOMPARE(requests.front().params.count("x"), size_t(0));
        // The list of devices is filled because the request asked for it with devices = true.
        QCOMPARE(account().user()->tokens.size(), 2);
        QCOMPARE(account().user()->token, QStringLiteral("demo-signed-in"));
    }

    void signOutWithoutAKnownHostChangesNothing()
    {
        signInAs(QStringLiteral("demo-signed-in"));
        // Without a known API host the sign-out gives up before its first step, so the user, the
        // record and the tunnel stay as they are and onDone is not called.
        hostState().apiHostKnown = false;
        QSignalSpy changed(&account(), &AccountService::changed);
        m_rig->host().clear();
        server().clearRequests();
        bool done = false;
        SignOutOptions options;
        options.onDone = [&done] { done = true; };
        test::await(account().signOut(options));
        QVERIFY(isSignedIn(account()));
        QVERIFY(storedUser());
        QCOMPARE(changed.count(), 0);
        QVERIFY(!done);
        QVERIFY(m_rig->host().calls().isEmpty());
        QVERIFY(server().requests().empty());
    }

    void signOutRevokesThisDevicesToken()
    {
        signInAs(QStringLiteral("demo-signed-in"));
        // Something belonging to this user, to show that the sign-out drops it and the next user
        // does not see it.
        account().pointsHistory.append(QJsonObject{{QStringLiteral("score"), 10}});
        QSignalSpy changed(&account(), &AccountService::changed);
        bool done = false;
        SignOutOptions options;
        options.onDone = [&done] { done = true; };
        test::await(account().signOut(options));
        QVERIFY(done);
        QCOMPARE(changed.count(), 1);
        QVERIFY(!account().user());
        // The global view of the user has to be emptied along with the service's own.
        QVERIFY(!currentUser());
        QVERIFY(account().pointsHistory.isEmpty());
        QVERIFY(!storedUser());
        // signOut() may return before the revocation has reached the server, so the request is
        // waited for.
        QTRY_COMPARE(requestsTo("/api/app/user/token/delete"), size_t(1));
        const auto revoked = server().requestsTo("/api/app/user/token/delete").front();
        // The request names the device by its token id and carries the token itself, so both must
        // be taken from the user before it is dropped.
        QCOMPARE(revoked.params.find("tid")->second, std::string("1001"));
        QCOMPARE(revoked.params.find("token")->second, std::string("demo-signed-in"));
        // The demo service forgot that device: its token no longer signs in.
        Outcome outcome;
        StatusRefresh again;
        again.token = QStringLiteral("demo-signed-in");
        // Nobody is signed in now, and with detectLogout off the refusal is meant to come back as
        // a plain error the test can compare.
        again.detectLogout = false;
        outcome.add(test::await(account().refreshUserStatus(again)));
        QCOMPARE(outcome.errors, QStringList{QStringLiteral("invalid token")});
    }

    // The tunnel goes off on the connection side, and the sign-out waits for
    // it: the caller hears of the end once "off" was sent.
    void signOutEndsAfterTheTunnelWentOff()
    {
        signInAs(QStringLiteral("demo-signed-in"));
        const auto tunnel = locator().get<TunnelService>();
        // The tunnel service asks the host for its state. Answering true makes it count as
        // connected, so the sign-out has something to switch off.
        m_rig->host().answer(QStringLiteral("get_status"), engine::ChannelResult::success(true));
        test::await(tunnel->refreshStatus({.expected = std::nullopt, .notify = true, .afterConnect = true}));
        QVERIFY(tunnel->isConnected());
        // Dropped so that an "off" seen later can come from the sign-out alone.
        m_rig->host().clear();
        QStringList sentBeforeDone;
        SignOutOptions options;
        // The calls are copied at the moment onDone runs. Reading them after the sign-out would
        // show that "off" was sent, but not that it came first.
        options.onDone = [&] { sentBeforeDone = m_rig->host().methods(); };
        test::await(account().signOut(options));
        QVERIFY2(sentBeforeDone.contains(QStringLiteral("off")), qPrintable(sentBeforeDone.join(u',')));
    }

    void signOutFinishesWhenTheTokenIdIsNotAWholeNumber()
    {
        // A revocation needs the token's id as a number, and "12ab" is not one. The sign-out has
        // to finish without the request instead of stopping halfway.
        account().setUser(
            userFrom(QStringLiteral(R"({"status":"ok","token":{"token":"demo-signed-in","id":"12ab"},"user":{"uid":"1","name":"ann"}})")));
        bool done = false;
        SignOutOptions options;
        options.onDone = [&done] { done = true; };
        test::await(account().signOut(options));
        QVERIFY(done);
        QVERIFY(!account().user());
        // A revocation, had one started, would be on the wire by now.
        zatra::test::expectNothingFor(50, "a revocation");
        QCOMPARE(requestsTo("/api/app/user/token/delete"), size_t(0));
    }

    void administratorKeepsItsIdentityWithoutTokenAcrossARestart()
    {
        signInAs(QStringLiteral("demo-admin"));
        QVERIFY(isAdmin(account()));
        test::await(account().signOut());
        const auto stored = storedUser();
        QVERIFY(stored);
        const QJsonObject kept = stored->toObject();
        // What gives access is emptied, while the uid, the name and the roles remain in the
        // record.
        QCOMPARE(kept.value("data").toObject(), QJsonObject());
        QCOMPARE(kept.value("token").toString(), QString());
        QCOMPARE(kept.value("uid").toString(), QStringLiteral("10004"));
        QCOMPARE(kept.value("name").toString(), QStringLiteral("admin@zatra.example"));

        AccountService restarted;
        // A record without a token does not make a signed-in user, so the load returns nothing
        // although the roles can still be read from it.
        QVERIFY(!test::await(restarted.loadFuture()));
        QVERIFY(!restarted.user());
        QVERIFY(restarted.storedRoles().contains(QStringLiteral("admin")));
    }

    void storedUserSurvivesARestart()
    {
        signInAs(QStringLiteral("demo-signed-in"));
        // A second service reads the same storage, just as a new start of the app would.
        AccountService restarted;
        // The spy is connected before the load is awaited; the load has to report its end after
        // the constructor has returned, or the signal would be missed.
        QSignalSpy changed(&restarted, &AccountService::changed);
        const std::optional<User> loaded = test::await(restarted.loadFuture());
        QVERIFY(loaded);
        QCOMPARE(changed.count(), 1);
        QVERIFY(isSignedIn(restarted));
        QCOMPARE(restarted.user()->token, QStringLiteral("demo-signed-in"));
        QCOMPARE(restarted.user()->name, std::optional<QString>(QStringLiteral("demo@zatra.example")));
        QCOMPARE(userTypeName(restarted), QStringLiteral("vip"));
    }

    void unavailableKeyringLosesNeitherTheStoredUserNorASignOut()
    {
        // Kept in memory so the test can make the storage fail and look at its raw values. It
        // replaces the keyring after the rig's service was built, so this relies on the storage
        // being looked up when it is used.
        const auto storage = std::make_shared<MemorySecureStorage>(QStringLiteral("memory"));
        locator().registerSingleton<SecureStorage>(storage);
        signInAs(QStringLiteral("demo-signed-in"));
        const QString stored = storage->values.value(securekey::user);
        QVERIFY(!stored.isEmpty());

        storage->failing = true;
        AccountService restarted;
        // A failed read gives no user at this start, but the record itself must remain for the
        // next one.
        QVERIFY(!test::await(restarted.loadFuture()));
        // Reading again while a user is held must not take the failure for an empty record and
        // sign that user out.
        test::await(account().loadStoredUser());
        QVERIFY(isSignedIn(account()));

        // Back again: what the user does reaches it, though no read settled the key.
        storage->failing = false;
        restarted.setUser(signedIn(QStringLiteral("other")));
        // Awaited so that the write has ended before the raw value is inspected.
        test::await(restarted.persistUser(*restarted.user()));
        QVERIFY(!storage->values.value(securekey::user).isEmpty());
        QVERIFY(storage->values.value(securekey::user) != stored);
        SignOutOptions keep;
        keep.skipRevocation = true;
        test::await(restarted.signOut(keep));
        // value() gives an empty text for a missing key, so this holds whether the entry was
        // removed or emptied.
        QVERIFY(storage->values.value(securekey::user).isEmpty());
        QVERIFY(!test::await(restarted.loadStoredUser()));
    }

    void lateAnswerAfterSignOutChangesNothing()
    {
        signInAs(QStringLiteral("demo-signed-in"));
        devserver::ScriptedAnswer slow;
        slow.body = R"({"status":"ok","token":{"token":"fresh","id":1001},"user":{"uid":"10001","name":"demo@zatra.example"}})";
        // Long enough for the sign-out below to finish while the answer is still on its way.
        slow.delay = 300ms;
        server().script("/light/dispatch/v2", slow);
        Outcome outcome;
        bool refreshed = false;
        markDone(account().refreshUserStatus(), &outcome, &refreshed);
        // The sign-in was the first request and this refresh is the second. Waiting for it makes
        // sure the request is out before the sign-out begins; otherwise there would be no late
        // answer.
        QTRY_COMPARE(requestsTo("/light/dispatch/v2"), size_t(2));

        SignOutOptions keep;
        keep.skipRevocation = true;
        test::await(account().signOut(keep));
        QTRY_VERIFY(refreshed);
        // The late reply is a valid "ok" with the token "fresh". Accepting it would sign the user
        // in again, both here and in the storage.
        QVERIFY(!account().user());
        QVERIFY(!storedUser());
        QCOMPARE(outcome.successes + outcome.errors.size(), 0);
    }

    void busyFlagBelongsToItsOwner()
    {
        signInAs(QStringLiteral("demo-signed-in"));
        // A sign-in (the fake owner) holds the flag.
        QVERIFY(account().claimBusy());
        // A second claim fails until releaseBusy(), even from the same caller.
        QVERIFY(!account().claimBusy());

        // While the flag is taken, a revocation asked for directly is skipped. It says so in its
        // outcome and sends nothing.
        QCOMPARE(test::await(account().revokeToken(QStringLiteral("1002"))).outcome, AccountRequestOutcome::skipped);
        QCOMPARE(requestsTo("/api/app/user/token/delete"), size_t(0));

        // A background refresh ending meanwhile leaves the owner's flag alone, on success and on failure.
        test::await(account().refreshUserStatus());
        QVERIFY(account().busy());
        script(QStringLiteral(R"({"status":"fail","reason":"server busy","user":{"uid":"1"}})"));
        test::await(account().refreshUserStatus());
        QVERIFY(account().busy());
        // Removes the scripted failure so the demo service answers for itself again.
        server().clearScripts();

        // The sign-out's revocation is not held back by it.
        test::await(account().signOut());
        // The sign-out's own revocation goes out although the flag is held, unlike revokeToken()
        // above.
        QTRY_COMPARE(requestsTo("/api/app/user/token/delete"), size_t(1));
        account().releaseBusy();
        QVERIFY(!account().busy());
    }

    void revokingAnotherDeviceUpdatesTheUser()
    {
        StatusRefresh devices;
        devices.token = QStringLiteral("demo-signed-in");
        // Without the list of devices in the reply there would be no second token to see
        // disappear.
        devices.devices = true;
        test::await(account().refreshUserStatus(devices));
        QCOMPARE(account().user()->tokens.size(), 2);

        QVERIFY(test::await(account().revokeToken(QStringLiteral("1002"))).done());
        QVERIFY(!account().busy());
        // The revoked device is gone from the user in memory and, as the next line checks, from
        // the stored record, without a further status refresh by the test.
        QCOMPARE(account().user()->tokens.size(), 1);
        QCOMPARE(User::fromStored(storedUser()->toObject()).tokens.size(), 1);

        // A failure releases the flag and reaches the caller.
        const AccountResult<User> failed = test::await(account().revokeToken(QStringLiteral("999")));
        QVERIFY(failed.failed());
        QCOMPARE(messageOf(failed.error), QStringLiteral("api:no such device"));
        QVERIFY(!account().busy());
    }

    void userTypeChangesReachAnalyticsAndTheNodeList()
    {
        const auto client = locator().get<ApiClient>();
        const auto analytics = locator().get<AnalyticsService>();
        // Marks the node list as just fetched, so that the loss of this mark can be observed.
        client->markFetched(QStringLiteral("node_list"));
        account().setUser(signedIn(QStringLiteral("t")));
        QCOMPARE(analytics->userProperties().value(QStringLiteral("user_type")), std::optional<QString>(QStringLiteral("vip")));
        QCOMPARE(analytics->userProperties().value(QStringLiteral("uid")), std::optional<QString>(QStringLiteral("10001")));
        // The change to "vip" removes the fetch time, so the list no longer counts as fetched for
        // this language.
        QVERIFY(!client->hasFetchTime(QStringLiteral("node_list"), appConfig().languageCode));
        QCOMPARE(currentUser()->token, QStringLiteral("t"));

        // The same type again leaves the node list's fetch time alone.
        client->markFetched(QStringLiteral("node_list"));
        account().setUser(signedIn(QStringLiteral("t2")));
        QVERIFY(client->hasFetchTime(QStringLiteral("node_list"), appConfig().languageCode));

        // Never purchased does not change a vip's type, so nothing is stored.
        account().setNeverPurchased(true);
        QCOMPARE(prefs()->getBool(prefkey::userNeverPurchased), std::nullopt);
        account().setNewUser(true);
        QCOMPARE(userTypeName(account()), QStringLiteral("new"));
        QCOMPARE(prefs()->getBool(prefkey::isNewUser), std::optional<bool>(true));
        QCOMPARE(analytics->userProperties().value(QStringLiteral("user_type")), std::optional<QString>(QStringLiteral("new")));
        // Switching the flag off removes the preference instead of storing false, so the next
        // check finds no value.
        account().setNewUser(false);
        QCOMPARE(prefs()->getBool(prefkey::isNewUser), std::nullopt);
        // The flag changed the type from "vip" to "new" and back, yet the fetch time is still
        // there, unlike after setUser() with another type.
        QVERIFY(client->hasFetchTime(QStringLiteral("node_list"), appConfig().languageCode));
    }
};

// The macro supplies the program's entry point. The class with Q_OBJECT is defined in a source
// file and not in a header, so its moc code has to be included after it.
ZATRA_TEST_MAIN(TstAccountService)
#include "tst_account_service.moc"
