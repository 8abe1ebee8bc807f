/*
 * Tests how plan periods are read, sorted and loaded, and which account flags a load sets. The
 * first tests call Access::fromEntry() and sortPeriods() directly; the others script a reply on
 * the devserver, await loadAccesses() and then look at the lists, the flags, the changed signal
 * and the open dialogs. init() builds a new rig for each test and cleanup() removes it, so tests
 * share only what is stored outside the rig, which init() clears or reloads. Tests named with
 * _data feed the test of the same name row by row.
 */
#include "account/access.h"
#include "account/access_service.h"
#include "account/account_service.h"
#include "account/plan_service.h"
#include "app/app_root.h"
#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "core/app/service_locator.h"
#include "core/hosts/host_state.h"
#include "core/l10n/locale_service.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "support/app_root_fixture.h"
#include "support/page_rig.h"
#include "support/test_main.h"
#include "ui/popup_dialog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPushButton>
#include <QSignalSpy>

using namespace zatra;

namespace {

// Text that is not a JSON object gives an empty object.
QJsonObject objectFrom(const QString &json) { return QJsonDocument::fromJson(json.toUtf8()).object(); }

// The creation time of the test user, also used as the fixed "now" when entries are read, so the
// expected seconds can be worked out by hand.
const QDateTime created(QDate(2030, 1, 1), QTime(12, 0), QTimeZone::utc());

// A server time text, to the millisecond.
QString serverTime(const QDateTime &time) { return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")); }

// One entry of the reply as JSON. An empty paid or amount leaves its key out altogether, and the
// amount goes in as a text that itself holds JSON.
QString period(const QString &oid, const QString &state, const QString &paid = QString(), const QString &amount = QString())
{
    QJsonObject entry{{QStringLiteral("oid"), oid}, {QStringLiteral("state"), state}};
    if (!paid.isEmpty()) entry.insert(QStringLiteral("paytime"), paid);
    if (!amount.isEmpty()) entry.insert(QStringLiteral("payamount"), amount);
    return QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Compact));
}

// An entry whose member holds a text, as the service sends JSON inside a text.
QString textMember(const QString &key, const QString &text)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject{{key, text}}).toJson(QJsonDocument::Compact));
}

// The periods are pasted in as raw JSON, so a test decides their exact order and form.
QString accessesReply(const QStringList &periods)
{
    return QStringLiteral(R"({"status":"ok","accesses":[%1]})").arg(periods.join(QLatin1Char(',')));
}

// A period without an oid shows as "-", so it still takes its place in a compared list.
QStringList oidsOf(const QList<Access> &periods)
{
    QStringList oids;
    for (const Access &each : periods) oids.append(each.oid.value_or(QStringLiteral("-")));
    return oids;
}

} // namespace

// Plan periods: reading an entry, their order, and the service against the
// devserver over TLS with the account service it sets flags on.
class TstAccessService : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ServiceRig> m_rig;

    // These helpers reach through m_rig and are valid only between init() and cleanup().
    devserver::Server &server() { return m_rig->server(); }
    AccountService &account() { return m_rig->account(); }
    AccessService &accesses() { return *m_rig->root()->accessService(); }
    std::shared_ptr<Preferences> prefs() { return locator().get<Preferences>(); }

    // Sets the answer to the request loadAccesses() sends. A delay keeps the load under way long
    // enough for a test to act in the middle of it.
    void script(const QString &body, std::chrono::milliseconds delay = {})
    {
        devserver::ScriptedAnswer answer;
        answer.body = body.toStdString();
        answer.delay = delay;
        server().script("/light/dispatch/v2", answer);
    }

    // A signed-in user created at `created` whose current period is "p1".
    void signInCreated(std::optional<QDateTime> init = created)
    {
        User user = test::signedInUser();
        user.oid = QStringLiteral("p1");
        user.init = init;
        // Counted from AppClock, so the plan is still running whatever the date of the test run.
        user.endTime = AppClock::now().addDays(30);
        account().setUser(user);
    }

    // Only visible dialogs count: one that was dismissed may still exist as a child of the root
    // for a while.
    QList<PopupDialog *> openDialogs() const
    {
        QList<PopupDialog *> open;
        for (PopupDialog *dialog : m_rig->root()->findChildren<PopupDialog *>())
            if (dialog->isVisible()) open.append(dialog);
        return open;
    }

private Q_SLOTS:
    void init()
    {
        // A keyring account of this test's own: signing out deletes the stored user.
        test::RigOptions options;
        options.appId = QStringLiteral("zatra-test-accesses");
        options.channelHost = false;
        options.noTunnel = true;
        m_rig = std::make_unique<test::ServiceRig>(options);
        // Back to the real clock before the services start, as a time fixed by another test would
        // otherwise reach them.
        AppClock::setFixedNow(std::nullopt);
        QString error;
        QVERIFY2(m_rig->start(&error), qPrintable(error));
        // Both flags are kept in the preferences, so a value from an earlier test or run could
        // decide the outcome of this one.
        prefs()->remove(prefkey::isNewUser);
        prefs()->remove(prefkey::userNeverPurchased);
        // The stored user must be loaded before a test sets its own, or the late load could
        // replace it.
        test::await(account().loadFuture());
        // Forgets the requests made while starting, so that tests can count their own exactly.
        server().clearRequests();
    }

    void cleanup()
    {
        // The services go away before the clock is set back, so none of them sees the time jump.
        m_rig.reset();
        AppClock::setFixedNow(std::nullopt);
    }

    void readingAnEntry_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("member");   // of toJson, or "secondsLeft"
        QTest::addColumn<QString>("expected"); // as JSON
        const QString base = QStringLiteral(R"("oid":"a","state":"enable")");
        // textMember() wraps the object in a text, so this amount has to be parsed a second time;
        // 18.00 comes out as the whole number 18.
        QTest::newRow("amount as a number") << textMember("payamount", R"({"rmb":18.00})") << "en"
                                            << "rmb"
                                            << "18";
        QTest::newRow("amount as a text") << textMember("payamount", R"({"rmb":"18.00"})") << "en"
                                          << "rmb"
                                          << "18";
        // Here the amount is a real object, not a text. The fraction is cut off, not rounded: 5.9
        // gives 5.
        QTest::newRow("amount as an object") << R"({"payamount":{"rmb":5.9}})"
                                             << "en"
                                             << "rmb"
                                             << "5";
        // A missing amount reads as an empty object, while the text "null" in the next row reads
        // as null.
        QTest::newRow("no amount") << "{}"
                                   << "en"
                                   << "payAmount"
                                   << "{}";
        QTest::newRow("amount null") << R"({"payamount":"null"})"
                                     << "en"
                                     << "payAmount"
                                     << "null";
        QTest::newRow("amount not JSON: no rmb") << QStringLiteral(R"({%1,"payamount":"18 yuan"})").arg(base) << "en"
                                                 << "rmb"
                                                 << "0";
        // An unreadable amount must not cost the entry its other members: link still reads as 3.
        QTest::newRow("amount not JSON: the rest is read") << QStringLiteral(R"({%1,"payamount":"18 yuan","link":"3"})").arg(base) << "en"
                                                           << "link"
                                                           << "3";
        // Valid JSON but no object, so the amount counts as null.
        QTest::newRow("amount a list") << R"({"payamount":"[18]"})"
                                       << "en"
                                       << "payAmount"
                                       << "null";
        QTest::newRow("name in en") << textMember("name", R"({"en":"Month","cn":"Y"})") << "en"
                                    << "name"
                                    << R"("Month")";
        // The name has no zh_hans key, so the text under cn is taken.
        QTest::newRow("name in zh_hans falls back to cn") << textMember("name", R"({"en":"Month","cn":"Y"})") << "zh_hans"
                                                          << "name"
                                                          << R"("Y")";
        // A leading brace marks the name as JSON; when it does not parse, the name is empty
        // instead of showing the raw text.
        QTest::newRow("name starting with { but not JSON") << textMember("name", "{Month") << "en"
                                                           << "name"
                                                           << R"("")";
        QTest::newRow("plain name") << R"({"name":"Month"})"
                                    << "en"
                                    << "name"
                                    << R"("Month")";
        // The null has to be written out: a key missing from toJson() would read as undefined,
        // which does not equal null.
        QTest::newRow("no type") << "{}"
                                 << "en"
                                 << "type"
                                 << "null";
        // The spelling is kept as sent; sorting into enabled and disabled ignores case, as
        // onlyEnabledAndDisabledPeriodsAreListed() checks.
        QTest::newRow("state as sent") << R"({"state":"Enable"})"
                                       << "en"
                                       << "state"
                                       << R"("Enable")";
        QTest::newRow("time as a fraction") << R"({"time":"2592000.7"})"
                                            << "en"
                                            << "time"
                                            << "2592000";
        // A text that is no number reads as 0 and does not fail the entry.
        QTest::newRow("link not a number") << R"({"link":"many"})"
                                           << "en"
                                           << "link"
                                           << "0";
        // The service sends no time zone; the time is taken as UTC, not as local time.
        QTest::newRow("pay time in UTC") << R"({"paytime":"2030-01-02 03:04:05"})"
                                         << "en"
                                         << "payTime"
                                         << R"("2030-01-02 03:04:05.000Z")";
        // From 2030-01-01 12:00 to 12:30 the next day is 86400 + 1800 = 88200 seconds.
        QTest::newRow("end a day and 30 min ahead") << R"({"end":"2030-01-02 12:30:00"})"
                                                    << "en"
                                                    << "secondsLeft"
                                                    << "88200";
        // The end lies 86400 seconds back, but the result stops at 0 and does not turn negative.
        QTest::newRow("end in the past") << R"({"end":"2029-12-31 12:00:00"})"
                                         << "en"
                                         << "secondsLeft"
                                         << "0";
        QTest::newRow("no end") << "{}"
                                << "en"
                                << "secondsLeft"
                                << "0";
    }

    void readingAnEntry()
    {
        QFETCH(QString, entry);
        QFETCH(QString, language);
        QFETCH(QString, member);
        QFETCH(QString, expected);
        // The seconds left depend on the app's clock, so it has to be fixed before they are read.
        AppClock::setFixedNow(created);
        const Access access = Access::fromEntry(objectFrom(entry), language);
        // The seconds left are computed from the end time, so they are read from the Access itself
        // and not from its JSON.
        const QJsonValue actual =
            member == QLatin1String("secondsLeft") ? QJsonValue(access.secondsLeft) : access.toJson().toJsonObject().value(member);
        // The expected value is wrapped in a list because a JSON document holds an object or a
        // list; this way a bare number, text or null can stand in the table.
        QCOMPARE(actual, QJsonDocument::fromJson(QStringLiteral("[%1]").arg(expected).toUtf8()).array().first());
    }

    void periodsSortDatedNewestFirstThenUndatedInTheirOrder()
    {
        QList<Access> periods;
        const auto add = [&periods](const QString &oid, const QString &paid) {
            periods.append(Access::fromEntry(objectFrom(period(oid, QStringLiteral("enable"), paid)), QStringLiteral("en")));
        };
        add(QStringLiteral("undated-1"), QString());
        add(QStringLiteral("jan-2"), QStringLiteral("2030-01-02"));
        add(QStringLiteral("undated-2"), QString());
        add(QStringLiteral("jan-5"), QStringLiteral("2030-01-05"));
        // Paid on the same day as "jan-2" and added later, so it must stay behind it: the sort has
        // to be stable. The two undated periods check the same at the end of the list.
        add(QStringLiteral("jan-2-again"), QStringLiteral("2030-01-02"));
        sortPeriods(periods);
        QCOMPARE(oidsOf(periods), (QStringList{"jan-5", "jan-2", "jan-2-again", "undated-1", "undated-2"}));
    }

    // A user counts as new when exactly one period is listed, it is the user's current one ("p1"),
    // and it was paid less than 2 seconds after the account was created. Each row below breaks or
    // just meets one of these conditions.
    void newUserRule_data()
    {
        QTest::addColumn<QStringList>("periods");
        QTest::addColumn<bool>("withInit");
        QTest::addColumn<bool>("newUser");
        // The milliseconds stay in the text; without them 1900 ms would become 1 second and the
        // row would no longer test the edge.
        const auto paid = [](qint64 ms) { return serverTime(created.addMSecs(ms)); };
        const QString enable = QStringLiteral("enable");
        QTest::newRow("paid 1.9 s after creation") << QStringList{period("p1", enable, paid(1900))} << true << true;
        QTest::newRow("paid 2 s after creation") << QStringList{period("p1", enable, paid(2000))} << true << false;
        // There is no lower limit: a payment an hour before the creation still counts.
        QTest::newRow("paid before creation") << QStringList{period("p1", enable, paid(-3600000))} << true << true;
        QTest::newRow("another oid") << QStringList{period("p2", enable, paid(0))} << true << false;
        QTest::newRow("not paid") << QStringList{period("p1", enable)} << true << false;
        // The first period alone would make the user new, but a disabled one is listed too, so
        // there are two.
        QTest::newRow("two periods, the first qualifies")
            << QStringList{period("p1", enable, paid(0)), period("p0", QStringLiteral("disable"), paid(-86400000))} << true << false;
        // An expired period is left out before counting, so one remains and the user is new.
        QTest::newRow("a second, unlisted period does not count")
            << QStringList{period("p1", enable, paid(0)), period("p0", QStringLiteral("expired"), paid(0))} << true << true;
        // Without a creation time there is nothing to compare the payment with, so the user is not
        // new.
        QTest::newRow("no creation time") << QStringList{period("p1", enable, paid(0))} << false << false;
    }

    void newUserRule()
    {
        QFETCH(QStringList, periods);
        QFETCH(bool, withInit);
        QFETCH(bool, newUser);
        signInCreated(withInit ? std::optional<QDateTime>(created) : std::nullopt);
        // The opposite first, so the load has to set it.
        account().setNewUser(!newUser);
        script(accessesReply(periods));
        test::await(accesses().loadAccesses(account().user()->token));
        QCOMPARE(account().isNewUser(), newUser);
    }

    void neverPurchasedFollowsThePaidAmounts_data()
    {
        QTest::addColumn<QStringList>("amounts"); // one listed period each; "-" for none
        QTest::addColumn<bool>("neverPurchased");
        // One paid period is enough, even when another listed one is free.
        QTest::newRow("18.00 as a number") << QStringList{R"({"rmb":0})", R"({"rmb":18.00})"} << false;
        QTest::newRow("18.00 as a text") << QStringList{R"({"rmb":"18.00"})"} << false;
        // The amount 0.9 is cut to 0 and so counts as free, like a missing amount.
        QTest::newRow("all free or without an amount") << QStringList{R"({"rmb":0})", "-", R"({"rmb":"0.9"})"} << true;
    }

    void neverPurchasedFollowsThePaidAmounts()
    {
        QFETCH(QStringList, amounts);
        QFETCH(bool, neverPurchased);
        signInCreated();
        // Starts from the opposite value, so a load that leaves the flag alone fails the test.
        account().setNeverPurchased(!neverPurchased);
        QStringList periods;
        // The periods are disabled on purpose: a plan that is no longer active still shows that
        // the user once paid. The oids p0, p1 and so on come from the list size before each
        // append.
        for (const QString &amount : amounts)
            periods.append(period(QStringLiteral("p%1").arg(periods.size()), QStringLiteral("disable"), QString(),
                                  amount == QLatin1String("-") ? QString() : amount));
        script(accessesReply(periods));
        test::await(accesses().loadAccesses(account().user()->token));
        QCOMPARE(account().userNeverPurchased(), neverPurchased);
    }

    void onlyEnabledAndDisabledPeriodsAreListed()
    {
        signInCreated();
        // Chosen so that a change would show: if the free, expired period counted, the user would
        // turn into one who never purchased.
        account().setNewUser(true);
        account().setNeverPurchased(false);
        script(accessesReply({period("gone", QStringLiteral("expired"), QString(), R"({"rmb":0})")}));
        QSignalSpy changed(&accesses(), &AccessService::changed);
        test::await(accesses().loadAccesses(account().user()->token));
        // The signal comes even when nothing is listed, so listeners learn that the load has
        // ended.
        QCOMPARE(changed.count(), 1);
        QVERIFY(accesses().enabledAccesses().isEmpty() && accesses().disabledAccesses().isEmpty());
        // Nothing listed: the flags stay as they were.
        QVERIFY(account().isNewUser());
        QVERIFY(!account().userNeverPurchased());

        // The states differ in case yet are all listed. Period "c" was paid a month after "a", so
        // it comes first although it was sent last.
        script(accessesReply({period("a", QStringLiteral("Enable"), QStringLiteral("2030-01-01")), period("b", QStringLiteral("DISABLE")),
                              period("c", QStringLiteral("enable"), QStringLiteral("2030-02-01"))}));
        test::await(accesses().loadAccesses(account().user()->token));
        QCOMPARE(oidsOf(accesses().enabledAccesses()), (QStringList{"c", "a"}));
        QCOMPARE(oidsOf(accesses().disabledAccesses()), QStringList{"b"});
    }

    void theDemoAccountsPeriods()
    {
        // No answer is scripted here: the devserver replies from its own data for this token.
        test::await(accesses().loadAccesses(QStringLiteral("demo-signed-in")));
        QCOMPARE(oidsOf(accesses().enabledAccesses()), (QStringList{"p10001-next", "p10001"}));
        QCOMPARE(oidsOf(accesses().disabledAccesses()), QStringList{"p10001-old"});
        QCOMPARE(accesses().enabledAccesses().first().name, QStringLiteral("Monthly VIP"));
        QCOMPARE(accesses().enabledAccesses().first().rmb, 18);
        // The token went as a query field of its own.
        const auto sent = server().requestsTo("/light/dispatch/v2");
        // Holds because init() forgot the requests made while starting.
        QCOMPARE(sent.size(), size_t(1));
        QCOMPARE(sent.front().params.find("token")->second, std::string("demo-signed-in"));
        QCOMPARE(sent.front().params.find("cmd")->second, std::string("accesses"));
    }

    // The demo's new user (./run.sh --signed-in): its one period began with the
    // account, however long after the status the app asks for the periods.
    void theDemoNewUserCountsAsNew_data()
    {
        QTest::addColumn<int>("laterSeconds"); // on the service's clock, between the two
        QTest::newRow("periods at once") << 0;
        // Two seconds is just where the new user rule stops, so this row fails if the service
        // dates the payment by the time of the request instead of the account's creation.
        QTest::newRow("periods two seconds later") << 2;
    }

    void theDemoNewUserCountsAsNew()
    {
        QFETCH(int, laterSeconds);
        StatusRefresh signIn;
        signIn.token = QStringLiteral("demo-new-user");
        test::await(account().refreshUserStatus(signIn));
        QVERIFY(isSignedIn(account()));
        const qint64 statusAt = QDateTime::currentSecsSinceEpoch();
        // Waits on the system clock in whole seconds; with 0 the condition holds at once.
        QVERIFY(test::waitUntil([&] { return QDateTime::currentSecsSinceEpoch() >= statusAt + laterSeconds; }));
        test::await(accesses().loadAccesses(account().user()->token));
        QCOMPARE(oidsOf(accesses().enabledAccesses()), QStringList{"p10005"});
        QVERIFY(account().isNewUser());
        QCOMPARE(userTypeName(account()), QStringLiteral("new"));
        // Removes the stored user again, so the next test does not start with the demo's user
        // signed in.
        test::await(account().signOutWithoutTokenRevocation());
    }

    void aFailedLoadNotifies_data()
    {
        QTest::addColumn<QString>("reply"); // "hang up" drops the connection
        QTest::addColumn<bool>("kept");     // the periods of the last load stay
        // In the first three rows no list arrives with an "ok" status, so the periods already
        // shown stay.
        QTest::newRow("another status") << R"({"status":"fail","reason":"server busy"})" << true;
        QTest::newRow("no JSON object") << "busy" << true;
        QTest::newRow("transport failure") << "hang up" << true;
        // An "ok" reply with an unusable list does replace the old periods, and leaves none.
        QTest::newRow("accesses not a list") << R"({"status":"ok","accesses":{"oid":"a"}})" << false;
        // One bad entry spoils the whole list: the valid period "a" before the 7 is not kept
        // either.
        QTest::newRow("an entry not an object")
            << QStringLiteral(R"({"status":"ok","accesses":[%1,7]})").arg(period("a", "enable")) << false;
    }

    void aFailedLoadNotifies()
    {
        QFETCH(QString, reply);
        QFETCH(bool, kept);
        signInCreated();
        // A good load first, so that there is a period the failing one can keep or lose.
        script(accessesReply({period("a", QStringLiteral("enable"))}));
        test::await(accesses().loadAccesses(account().user()->token));
        QCOMPARE(accesses().enabledAccesses().size(), 1);

        if (reply == QLatin1String("hang up")) {
            devserver::ScriptedAnswer hangUp;
            hangUp.closeWithoutAnswer = true;
            server().script("/light/dispatch/v2", hangUp);
        } else {
            script(reply);
        }
        // Created after the good load, so it counts only the signal of the failing one.
        QSignalSpy changed(&accesses(), &AccessService::changed);
        test::await(accesses().loadAccesses(account().user()->token));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(accesses().enabledAccesses().size(), kept ? 1 : 0);
        // If loading stayed set after a failure, each later load would return without doing
        // anything.
        QVERIFY(!accesses().loading());
        // Unlike an invalid token, an ordinary failure opens no dialog and leaves the user signed
        // in.
        QVERIFY(openDialogs().isEmpty());
        QVERIFY(isSignedIn(account()));
    }

    void anInvalidTokenSignsTheUserOutThroughTheDialog()
    {
        signInCreated();
        script(R"({"status":"fail","reason":"invalid token"})");
        QSignalSpy changed(&accesses(), &AccessService::changed);
        test::await(accesses().loadAccesses(account().user()->token));
        // The dialog may open only after the load has returned, so the test lets events run until
        // it is there.
        QTRY_COMPARE(openDialogs().size(), 1);
        // No changed signal here: the dialog takes the place of the usual notice of a failed load.
        QCOMPARE(changed.count(), 0);
        QSignalSpy signedOut(&account(), &AccountService::changed);
        // The user is signed out by dismissing the dialog, not by the reply alone.
        openDialogs().first()->dismissButton()->click();
        QTRY_COMPARE(signedOut.count(), 1);
        QVERIFY(!account().user());
        // The service has already rejected the token, so the app must not ask it to delete that
        // token as well.
        QCOMPARE(server().requestsTo("/api/app/user/token/delete").size(), size_t(0));

        // Without a signed-in user the same answer is an ordinary failure.
        test::await(accesses().loadAccesses(std::nullopt));
        // The same spy as above, still at 0 before this load, so 1 means this load alone sent the
        // signal.
        QCOMPARE(changed.count(), 1);
        QVERIFY(openDialogs().isEmpty());
    }

    void aLoadWhileOneRunsDoesNothing()
    {
        signInCreated();
        // The delay of 300 ms keeps the first load waiting while the second one is tried.
        script(accessesReply({period("a", QStringLiteral("enable"))}), std::chrono::milliseconds(300));
        QSignalSpy changed(&accesses(), &AccessService::changed);
        bool firstDone = false;
        // Service, token and flag are passed as parameters, not captured: the coroutine keeps its
        // parameters, while captures would go away with the temporary lambda at the end of this
        // statement.
        detach([](AccessService *service, QString token, bool *done) -> QCoro::Task<> {
            co_await service->loadAccesses(token);
            *done = true;
        }(&accesses(), account().user()->token, &firstDone));
        // A coroutine runs at once up to its first real wait, so the load already counts as
        // running when detach() returns.
        QVERIFY(accesses().loading());
        test::await(accesses().loadAccesses(account().user()->token));
        // Still false, so the second call came back by itself and did not wait for the first one's
        // reply.
        QVERIFY(!firstDone);
        QTRY_VERIFY(firstDone);
        QCOMPARE(server().requestsTo("/light/dispatch/v2").size(), size_t(1));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(oidsOf(accesses().enabledAccesses()), QStringList{"a"});
    }

    void aResetDropsTheLoadUnderWayAndLetsTheNextOneRun()
    {
        signInCreated();
        // Carries a paid amount, so if this late reply were used, it would show both in the list
        // and in the flag.
        script(accessesReply({period("old-account", QStringLiteral("enable"), QString(), R"({"rmb":9})")}), std::chrono::milliseconds(300));
        account().setNeverPurchased(true);
        bool firstDone = false;
        detach([](AccessService *service, bool *done) -> QCoro::Task<> {
            co_await service->loadAccesses(QStringLiteral("old"));
            *done = true;
        }(&accesses(), &firstDone));
        // From here on the first load's reply must be ignored, and loading must clear at once, or
        // the next load would be turned away.
        accesses().reset();
        QVERIFY(!accesses().loading());

        script(accessesReply({period("new-account", QStringLiteral("enable"))}));
        test::await(accesses().loadAccesses(QStringLiteral("new")));
        // The checks come only after the old load has ended too, so that its late reply has had
        // its chance to overwrite the new periods.
        QTRY_VERIFY(firstDone);
        QCOMPARE(oidsOf(accesses().enabledAccesses()), QStringList{"new-account"});
        // The old account's paid period decided nothing.
        QVERIFY(account().userNeverPurchased());
    }

    void planResetForgetsTheCatalogueFetchTimesInEveryLanguage()
    {
        const auto client = locator().get<ApiClient>();
        for (const QString &language : {QStringLiteral("en"), QStringLiteral("zh_hans")}) {
            MarkOptions options;
            options.language = language;
            client->markFetched(QStringLiteral("plans"), options);
            client->markFetched(QStringLiteral("planspoint"), options);
            // Not one of the plan catalogues: its fetch time has to survive, which shows that the
            // reset does not simply clear everything.
            client->markFetched(QStringLiteral("node_list"), options);
        }
        // Also while no API host is known, which marking refuses.
        hostState().apiHostKnown = false;
        m_rig->root()->planService()->reset();
        // The reset takes no language, so both have to be checked: clearing only the current one
        // would leave the other's catalogue looking fresh.
        for (const QString &language : {QStringLiteral("en"), QStringLiteral("zh_hans")}) {
            QVERIFY(!client->hasFetchTime(QStringLiteral("plans"), language));
            QVERIFY(!client->hasFetchTime(QStringLiteral("planspoint"), language));
            QVERIFY(client->hasFetchTime(QStringLiteral("node_list"), language));
        }
    }
};

ZATRA_TEST_MAIN(TstAccessService)
#include "tst_access_service.moc"
