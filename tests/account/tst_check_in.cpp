/*
 * Drives a check-in button through taps, scripted server answers and clock moves, and compares the
 * dialogs, lock times, analytics events and requests that follow. Before each test or data row,
 * init() starts a new rig, signs in the demo user, pushes a page with the button and waits for the
 * start-up loads to end; cleanup() takes this down again. A lock comes about in two ways:
 * loadPeriods() feeds paid periods through the access service, while tap() runs a whole check-in.
 * Expected lock times are counted from m_now, where the clock stands still unless a test moves it.
 * An answer has to be scripted before the action that requests it.
 */
#include "account/access_service.h"
#include "account/account_keys.h"
#include "account/account_service.h"
#include "account/check_in_button.h"
#include "analytics/analytics_recorder.h"
#include "app/app_root.h"
#include "app/app_router.h"
#include "app/app_seams.h"
#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "core/app/service_locator.h"
#include "core/config/server_config.h"
#include "core/l10n/locale_service.h"
#include "core/l10n/translated.h"
#include "core/storage/preference_keys.h"
#include "core/storage/secure_storage.h"
#include "support/app_root_fixture.h"
#include "support/page_rig.h"
#include "support/placement_ads.h"
#include "support/test_main.h"
#include "ui/app_lifecycle.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

using namespace zatra;
using engine::ChannelResult;

namespace {

// Commands such as "checkin", "status", "const" and "accesses" share this path; the "cmd"
// parameter tells them apart.
const char dispatchPath[] = "/light/dispatch/v2";
// Used both for the signed-in user and for loadAccesses(), so that the plans are loaded for the
// session under test.
const QString demoToken = QStringLiteral("demo-new-user");
// In seconds, the unit of QDateTime::addSecs().
constexpr qint64 hour = 3600;

// The home page's part that holds the button: a page of its own on the stack.
class TestHome : public QWidget {
public:
    // The button is made without a parent; addWidget() below gives it to the page, which then
    // deletes it along with itself.
    TestHome() : button(new CheckInButton)
    {
        setObjectName(QStringLiteral("TestHome"));
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(button);
    }
    // Dangles once a test deletes the button itself, so it must not be used after that.
    CheckInButton *button;
};

// The demo's new user, signed in with its token.
User demoUser()
{
    // Only token and uid differ from the common test user; the uid is also the one in the scripted
    // "status" refusal below.
    User user = test::signedInUser();
    user.token = demoToken;
    user.uid = QStringLiteral("10005");
    return user;
}

QString compact(const QJsonObject &object) { return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)); }

// A plan period of the accesses answer: its type and state, paid that many
// seconds before the test's now (none: undated). Its "ago" becomes the pay time when it is sent.
QJsonObject period(const QString &type, const QString &state, std::optional<qint64> paidSecondsAgo)
{
    // The oid is type plus state, so two enabled free periods in one list share "freeenable". The
    // pay amount is a string that holds JSON, not a nested object.
    QJsonObject entry{{"oid", type + state}, {"type", type}, {"state", state}, {"payamount", R"({"rmb":0})"}};
    // Without a time the key is left out rather than set to null, since loadPeriods() tells an
    // undated period by the missing key.
    if (paidSecondsAgo) entry.insert("ago", *paidSecondsAgo);
    return entry;
}

QJsonObject freePeriod(qint64 paidSecondsAgo) { return period(QStringLiteral("free"), QStringLiteral("enable"), paidSecondsAgo); }

// A table's text: "{key}" stands for the key's translation, "remote:key" for the server's value.
QString expectedText(const QString &text)
{
    // "{checked_in_msg}" loses its first and last character and is looked up as "checked_in_msg".
    if (text.startsWith(u'{') && text.endsWith(u'}')) return translated(text.mid(1, text.size() - 2));
    // Skips the 7 characters of "remote:". The configuration is read at the moment of the call,
    // and a key it lacks gives an empty text.
    if (text.startsWith(QLatin1String("remote:"))) return appConfig().remoteConfig.value(text.mid(7)).value_or(QString());
    return text;
}

} // namespace

// The daily check-in button against the demo service over TLS with the real
// keyring, the clock fixed and time scaled.
class TstCheckIn : public QObject {
    Q_OBJECT
public:
    // At 0.1 a request's 30 s limit is 3 s, which a busy machine meets; rules of a minute take 6 s.
    TstCheckIn() { qputenv("ZATRA_TIME_SCALE", "0.1"); }

private:
    std::unique_ptr<test::ServiceRig> m_rig;
    // The page of the current test. No code here deletes it after init() has pushed it on the
    // navigator.
    TestHome *m_home = nullptr;
    // Stays at the test's start even when a test moves AppClock on, so expected times can be
    // written as offsets from it.
    QDateTime m_now;
    std::unique_ptr<test::PlacementAds> m_ads;
    // The recorder is one instance for the whole process and still holds the events of earlier
    // tests; this is where the current test's events begin.
    qsizetype m_eventsBefore = 0;

    devserver::Server &server() { return m_rig->server(); }
    AppRoot *root() const { return m_rig->root(); }
    Navigator *navigator() const { return m_rig->navigator(); }
    AccountService &account() { return m_rig->account(); }
    AccessService &accesses() { return *viewService<AccessService>(m_rig->root()); }
    CheckInButton *button() const { return m_home->button; }

    size_t commands(const std::string &cmd) { return size_t(test::dispatches(server(), cmd)); }
    QStringList modalNames() const { return test::modalNames(navigator()); }
    // Null when no modal is open or the last one is not a PopupDialog, so wait for a dialog by its
    // name before using the result.
    PopupDialog *topDialog() const
    {
        const QList<QWidget *> modals = navigator()->modalContents();
        return modals.isEmpty() ? nullptr : qobject_cast<PopupDialog *>(modals.last());
    }
    // "value" or "value:type" of each "check_in" event.
    QStringList checkInEvents() const
    {
        QStringList events;
        for (const auto &event : platform::AnalyticsRecorder::instance().events().mid(m_eventsBefore)) {
            if (event.name != QLatin1String("check_in")) continue;
            const QVariantMap &p = event.parameters;
            // A value of 0 with the type "checked in" gives "0:checked in"; an event without a
            // type gives just "1" or "0".
            events.append(p.value("value").toString() + (p.contains("type") ? u':' + p.value("type").toString() : QString()));
        }
        return events;
    }
    // Sets the server's answer to one command on the shared path. With drop the connection is
    // closed without an answer, and a delay holds the answer back.
    void scriptCommand(const std::string &cmd, const QString &body, bool drop = false, std::chrono::milliseconds delay = {})
    {
        devserver::ScriptedAnswer answer;
        answer.cmd = cmd;
        answer.body = body.toStdString();
        answer.closeWithoutAnswer = drop;
        answer.delay = delay;
        server().script(dispatchPath, answer);
    }
    // Turns each "ago" into a pay time before m_now, scripts the list as the answer to "accesses"
    // and waits for the load. When it returns, the button's lock can be compared at once.
    void loadPeriods(const QJsonArray &periods)
    {
        QJsonArray dated;
        for (const QJsonValue &each : periods) {
            QJsonObject entry = each.toObject();
            // take() also removes "ago" from the entry, so this helper key is not sent with the
            // answer.
            const QJsonValue ago = entry.take("ago");
            // The text carries no time zone, so it is written in UTC; local time would shift the
            // lock by the machine's offset. For an undated period the result goes unused, as
            // toInteger() then gives 0.
            const QString paid = m_now.toUTC().addSecs(-ago.toInteger()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            if (!ago.isUndefined()) entry.insert("paytime", paid);
            dated.append(entry);
        }
        // Scripted first, because the load on the next line is what asks for it.
        scriptCommand("accesses", compact({{"status", "ok"}, {"accesses", dated}}));
        test::await(accesses().loadAccesses(demoToken));
    }
    // click() runs directly connected slots before it returns, which lets tests look at the
    // loading dialog right after a tap. On a disabled button it would do nothing.
    void tap() { button()->findChild<QPushButton *>(QStringLiteral("checkInTap"))->click(); }
    void makeActive()
    {
        // An activation after a loss of focus: the first one may count as the start.
        for (Qt::ApplicationState state : {Qt::ApplicationActive, Qt::ApplicationInactive, Qt::ApplicationActive})
            AppLifecycle::instance().applyState(state);
    }

private Q_SLOTS:
    void init()
    {
        test::RigOptions options;
        options.appId = QStringLiteral("zatra-test-check-in");
        m_rig = std::make_unique<test::ServiceRig>(options);
        QString error;
        // A failed start ends init() here, and Qt Test then does not run the test function.
        QVERIFY2(m_rig->start(&error), qPrintable(error));
        m_rig->host().answer(QStringLiteral("get_status"), ChannelResult::notImplemented());
        installAppSeamsAndPages();
        AppRouter::initCompleter().complete();
        m_eventsBefore = platform::AnalyticsRecorder::instance().events().size();
        // The keyring outlasts the rig, so a user stored by an earlier test is deleted, and the
        // account's load awaited, before the demo user is set below.
        test::await(secureDelete(securekey::user));
        test::await(account().loadFuture());
        // Whole seconds, as the service's pay times are.
        m_now = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
        // Fixed before the button exists, so that its lock is measured from m_now from the start.
        // The demo server keeps its own clock.
        AppClock::setFixedNow(m_now);
        // Tests compare translated texts, so the translations must have arrived before any of them
        // runs.
        QTRY_COMPARE(translated(QStringLiteral("check_in")), QStringLiteral("Check in"));
        test::await(refreshServerConfig());
        QTRY_VERIFY(!locator().get<ApiClient>()->inFlight().value(QStringLiteral("config")));
        account().setUser(demoUser());
        m_home = new TestHome;
        RouteInfo route;
        route.location = route.matchedPath = route.pattern = QStringLiteral("/TestHome");
        navigator()->push(m_home, route);
        // The new user's own loads (its plans, the configuration) end before a test scripts what they answer:
        // a load that is still running answers the next one in its place.
        QTRY_VERIFY(!accesses().loading());
        QTRY_VERIFY(!locator().get<ApiClient>()->inFlight().value(QStringLiteral("config")));
        m_ads = std::make_unique<test::PlacementAds>(QStringList{zatra::account::check_in::placement});
        // Comes last so that the requests made by the set-up do not count: tests compare exact
        // numbers of commands, and the visitor's test expects no request at all.
        server().clearRequests();
    }

    void cleanup()
    {
        // The ads go while the rig still stands. After an init() that failed early, the pointer is
        // empty and reset() does nothing.
        m_ads.reset();
        // The fixed time belongs to the process, not to the rig, and would otherwise carry over
        // beyond this test.
        AppClock::setFixedNow(std::nullopt);
        m_rig.reset();
    }

    void theNewestFreePeriodLocks_data()
    {
        QTest::addColumn<QJsonArray>("periods");
        QTest::addColumn<qint64>("lockedHours"); // hours from now the lock ends; 0: open
        const QString free = QStringLiteral("free"), vip = QStringLiteral("vip");
        const QString on = QStringLiteral("enable"), off = QStringLiteral("disable");
        // A free period locks the button for 24 hours from its pay time: paid 23 hours ago leaves
        // 24 - 23 = 1 hour, paid 25 hours ago leaves none.
        QTest::newRow("free 23 h ago") << QJsonArray{freePeriod(23 * hour)} << qint64(1);
        QTest::newRow("free 25 h ago") << QJsonArray{freePeriod(25 * hour)} << qint64(0);
        // If the vip period counted, it would lock for 24 - 1 = 23 hours; the free one behind it
        // has run out.
        QTest::newRow("a newer vip is no check-in") << QJsonArray{period(vip, on, hour), freePeriod(25 * hour)} << qint64(0);
        QTest::newRow("no free period") << QJsonArray{period(vip, on, 2 * hour)} << qint64(0);
        // The disabled period is the newer one and gives 24 - 20 = 4 hours; the enabled one of 30
        // hours ago alone would leave the button open.
        QTest::newRow("a disabled free period counts") << QJsonArray{freePeriod(30 * hour), period(free, off, 20 * hour)} << qint64(4);
        // The undated entry comes first in the list but does not hide the dated one, which gives
        // 24 - 10 = 14 hours.
        QTest::newRow("undated after dated") << QJsonArray{period(free, on, std::nullopt), freePeriod(10 * hour)} << qint64(14);
        QTest::newRow("only undated") << QJsonArray{period(free, on, std::nullopt)} << qint64(0);
    }

    void theNewestFreePeriodLocks()
    {
        QFETCH(QJsonArray, periods);
        QFETCH(qint64, lockedHours);
        // A new user starts unlocked, so a lock seen below can only come from the loaded periods.
        QVERIFY(!button()->locked());
        loadPeriods(periods);
        // An open button has no end time at all, so 0 hours is expected as an empty optional and
        // not as m_now.
        const std::optional<QDateTime> expected = lockedHours ? std::optional(m_now.addSecs(lockedHours * hour)) : std::nullopt;
        QCOMPARE(button()->lockedUntil(), expected);
        // Locked or not, the button takes taps.
        QVERIFY(button()->findChild<QPushButton *>(QStringLiteral("checkInTap"))->isEnabled());
    }

    void theLockEndsByTheClock()
    {
        // Its last minute: the timer wakes within 6 s and opens only once the clock has moved on.
        loadPeriods({freePeriod(24 * hour - 60)});
        // Paid one minute less than 24 hours ago, so 60 seconds of the lock are left.
        QCOMPARE(button()->lockedUntil(), m_now.addSecs(60));
        // One second past the end of the lock.
        AppClock::setFixedNow(m_now.addSecs(61));
        QTRY_VERIFY(!button()->locked());
    }

    void aWakeUpAfterTheDeadlineOpensAtOnce()
    {
        // 23 h ago: the timer sleeps an hour (6 minutes here); the machine slept two.
        loadPeriods({freePeriod(23 * hour)});
        QVERIFY(button()->locked());
        // The lock ended one hour after m_now, so the clock now stands an hour beyond it while the
        // button's timer is still waiting.
        AppClock::setFixedNow(m_now.addSecs(2 * hour));
        makeActive();
        // Checked without a retry: the activation itself has to open the button, not a later
        // timer.
        QVERIFY(!button()->locked());
    }

    void theLockMovesOnlyForwardAndEndsWithTheSession()
    {
        loadPeriods({freePeriod(10 * hour)});
        QCOMPARE(button()->lockedUntil(), m_now.addSecs(14 * hour));
        // A newer check-in moves the end from 14 to 24 - 5 = 19 hours.
        loadPeriods({freePeriod(5 * hour)});
        QCOMPARE(button()->lockedUntil(), m_now.addSecs(19 * hour));
        // On its own this period would end the lock after 24 - 20 = 4 hours. As that is earlier
        // than the 19 hours already known, the end stays.
        loadPeriods({freePeriod(20 * hour)});
        QCOMPARE(button()->lockedUntil(), m_now.addSecs(19 * hour));
        // The lock belongs to the signed-in user and must not hold back whoever signs in next.
        test::await(account().signOut());
        QVERIFY(!button()->locked());
    }

    void eachOutcomeShowsItsDialog_data()
    {
        QTest::addColumn<QString>("checkIn");     // the scripted reply; empty: the demo's; "drop": no answer
        QTest::addColumn<QString>("status");      // the status reply after it; empty: the demo's
        QTest::addColumn<QString>("switchValue"); // "checkin_status"; "demo": the demo's ("on"), "none": missing
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("title");   // its key
        QTest::addColumn<QString>("message"); // "{key}", "remote:key", a text, or "+key" for one it holds
        QTest::addColumn<bool>("lockedFromNow");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<int>("sent"); // check-in requests; -1: at least one
        // The shape of a refusal by the service; each row puts its reason in place of %1.
        const QString fail = QStringLiteral(R"({"status":"fail","reason":"%1"})");
        QTest::newRow("ok") << ""
                            << ""
                            << "demo"
                            << "CheckInSuccessDialog"
                            << "checkin_success_title"
                            << "remote:checkin_success_msg" << true << QStringList{"1"} << 1;
        QTest::newRow("not access") << fail.arg("not access") << ""
                                    << "demo"
                                    << "CheckInWarningDialog"
                                    << "checkin_not_needed_title"
                                    << "{checkin_not_needed_msg}" << false << QStringList{"0:not needed"} << 1;
        // This refusal locks too, for 24 hours from now, since the answer names no time of the
        // earlier check-in.
        QTest::newRow("already checkin") << fail.arg("already checkin") << ""
                                         << "demo"
                                         << "CheckInWarningDialog"
                                         << "checked_in_title"
                                         << "{checked_in_msg}" << true << QStringList{"0:checked in"} << 1;
        QTest::newRow("another reason") << fail.arg("too busy") << ""
                                        << "demo"
                                        << "CheckInErrorDialog"
                                        << "checkin_failed_title"
                                        << "too busy" << false << QStringList{"0"} << 1;
        // Only the service's reason tells a refusal: an error with the same words is a failure.
        QTest::newRow("an error saying already checkin") << R"({"error":{"message":"already checkin"}})"
                                                         << ""
                                                         << "demo"
                                                         << "CheckInErrorDialog"
                                                         << "checkin_failed_title"
                                                         << "already checkin" << false << QStringList{"0"} << 1;
        // Granted is granted: the next refresh tries again.
        QTest::newRow("ok, then the status refused") << ""
                                                     << R"({"status":"fail","reason":"too busy","user":{"uid":"10005"}})"
                                                     << "demo"
                                                     << "CheckInSuccessDialog"
                                                     << "checkin_success_title"
                                                     << "remote:checkin_success_msg" << true << QStringList{"1"} << 1;
        // The switch is read before anything is sent, so there is neither a check-in request nor
        // an event.
        QTest::newRow("switched off") << ""
                                      << ""
                                      << "off"
                                      << "CheckInOffDialog"
                                      << "checkin_off_title"
                                      << "{checkin_off_msg}" << false << QStringList{} << 0;
        // A missing switch counts as off, not as on.
        QTest::newRow("switch missing") << ""
                                        << ""
                                        << "none"
                                        << "CheckInOffDialog"
                                        << "checkin_off_title"
                                        << "{checkin_off_msg}" << false << QStringList{} << 0;
        // A dropped reused connection may be tried again by the client.
        QTest::newRow("transport failure") << "drop"
                                           << ""
                                           << "demo"
                                           << "CheckInErrorDialog"
                                           << "checkin_failed_title"
                                           << "+action_may_have_gone_through" << false << QStringList{"0"} << -1;
    }

    void eachOutcomeShowsItsDialog()
    {
        QFETCH(QString, checkIn);
        QFETCH(QString, status);
        QFETCH(QString, switchValue);
        QFETCH(QString, dialog);
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(bool, lockedFromNow);
        QFETCH(QStringList, events);
        QFETCH(int, sent);
        // For "drop" the same word fills the body, but the connection closes without sending it.
        if (!checkIn.isEmpty()) scriptCommand("checkin", checkIn, checkIn == QLatin1String("drop"));
        if (!status.isEmpty()) scriptCommand("status", status);
        if (switchValue != QLatin1String("demo")) {
            QJsonObject kv;
            // For "none" the object stays empty, so the answer is a valid configuration without
            // the key.
            if (switchValue != QLatin1String("none")) kv.insert("checkin_status", switchValue);
            scriptCommand("const", compact({{"status", "ok"}, {"const", QJsonObject{{"kv", kv}}}}));
        }
        // Set so that the last check can tell whether the check-in ended the new user.
        account().setNewUser(true);

        tap();
        // No retry here: the loading dialog has to be open by the time the tap returns, before any
        // answer can arrive.
        QCOMPARE(modalNames(), QStringList{"LoadingDialog"});
        QVERIFY(button()->busy());
        // Compares the whole list, so the loading dialog must also have closed and not merely lie
        // under the result.
        QTRY_COMPARE(modalNames(), QStringList{dialog});
        QVERIFY(!button()->busy());
        QStringList texts;
        for (const QLabel *label : topDialog()->findChildren<QLabel *>()) texts.append(label->text());
        QVERIFY2(texts.contains(translated(title)), qPrintable(texts.join(u'|')));
        // value(0) gives an empty text for a dialog without paragraphs, where an index would be
        // out of range.
        const QString shown = topDialog()->paragraphs().value(0);
        const QString all = topDialog()->paragraphs().join(u'\n');
        // A "+" message may stand anywhere among the paragraphs; the other kinds must equal the
        // first one exactly.
        if (message.startsWith(u'+')) QVERIFY2(all.contains(translated(message.mid(1))), qPrintable(all));
        else QCOMPARE(shown, expectedText(message));
        if (checkIn == QLatin1String("drop")) {
            // The status was asked again after the lost answer, before the error showed.
            QStringList order;
            for (const auto &request : server().requestsTo(dispatchPath))
                order.append(QString::fromStdString(request.params.find("cmd")->second));
            // With "checkin,checkin,status" this compares 2 with 1. Were the status never asked,
            // lastIndexOf() would give -1 and the check would fail.
            QVERIFY2(order.lastIndexOf(QStringLiteral("status")) > order.lastIndexOf(QStringLiteral("checkin")),
                     qPrintable(order.join(u',')));
        }
        // The clock has not moved since init(), so a lock set by this check-in ends exactly 24
        // hours after m_now, however long the requests took.
        QCOMPARE(button()->lockedUntil(), lockedFromNow ? std::optional(m_now.addSecs(24 * hour)) : std::nullopt);
        QCOMPARE(checkInEvents(), events);
        if (sent >= 0) QCOMPARE(int(commands("checkin")), sent);
        else QVERIFY(commands("checkin") > 0);
        // Retried, as the ad may come after the dialog. It is expected for every outcome, refusals
        // and failures included.
        QTRY_COMPARE(m_ads->shown, QStringList{"checkin"});
        // Only a successful check-in ends the new user.
        QCOMPARE(userTypeName(account()) == QLatin1String("new"), dialog != QLatin1String("CheckInSuccessDialog"));
    }

    void anExpiredTokenLeavesOnlyTheLoggedOutDialog()
    {
        // This reason ends the session instead of counting as a failed check-in, so neither an
        // error dialog nor an event follows.
        scriptCommand("checkin", QStringLiteral(R"({"status":"fail","reason":"invalid token"})"));
        tap();
        QTRY_COMPARE(modalNames(), QStringList{"DeviceLoggedOutDialog"});
        QVERIFY(!button()->busy());
        QVERIFY(checkInEvents().isEmpty());
        Navigator::closeModalOf(navigator()->modalContents().last(), true);
        // The user is signed out only after the dialog closes, and that may take a few turns of
        // the event loop.
        QTRY_VERIFY(!account().user());
        QVERIFY(navigator()->modalContents().isEmpty());
    }

    void twoQuickTapsSendOneRequest()
    {
        tap();
        // Falls while the first tap is still being handled, when the button is busy, and must be
        // ignored.
        tap();
        QTRY_COMPARE(modalNames(), QStringList{"CheckInSuccessDialog"});
        QCOMPARE(commands("checkin"), size_t(1));
        QCOMPARE(checkInEvents(), QStringList{"1"});
        // The demo grants one check-in a day: the next tap, while locked, still asks and hears so.
        Navigator::closeModalOf(navigator()->modalContents().last(), true);
        QTRY_VERIFY(navigator()->modalContents().isEmpty());
        tap();
        QTRY_COMPARE(modalNames(), QStringList{"CheckInWarningDialog"});
        // Counted since init(), so this is the first request plus one for the tap made while
        // locked.
        QCOMPARE(commands("checkin"), size_t(2));
    }

    void aCheckInOutlivesARestart()
    {
        tap();
        QTRY_COMPARE(modalNames(), QStringList{"CheckInSuccessDialog"});
        // A button made afresh reads the free period the demo granted, paid by the server's clock.
        test::await(accesses().loadAccesses(demoToken));
        // Reads its lock while being constructed, from the periods loaded just above; it needs no
        // page and no tap.
        const CheckInButton restarted;
        QVERIFY(restarted.locked());
        // How many seconds the lock ends after m_now plus 24 hours. The server's clock runs on
        // while m_now stands still, so a grant made 3 seconds into the test gives 3.
        const qint64 early = m_now.addSecs(24 * hour).secsTo(*restarted.lockedUntil());
        // One second below zero allows for pay times in whole seconds; the minute above leaves
        // room for a slow machine.
        QVERIFY2(early >= -1 && early < 60, qPrintable(QString::number(early)));
    }

    void aVisitorIsSentToAnAccount()
    {
        account().setUser(std::nullopt);
        tap();
        QTRY_COMPARE(m_ads->shown, QStringList{"checkin"});
        QTRY_COMPARE(modalNames(), QStringList{"AccountRequiredDialog"});
        // Even the configuration is not asked for, because the missing user is noticed first.
        QVERIFY(server().requests().empty());
        QVERIFY(!button()->busy());
    }

    void aRemovedButtonLeavesNoLoadingDialog_data()
    {
        QTest::addColumn<bool>("replacePage"); // else only the button goes, as when the home row is made anew
        QTest::newRow("home page replaced") << true;
        QTest::newRow("button deleted") << false;
    }

    void aRemovedButtonLeavesNoLoadingDialog()
    {
        QFETCH(bool, replacePage);
        // The configuration answer is held back while the button goes.
        scriptCommand("const", compact({{"status", "ok"}, {"const", QJsonObject{{"kv", QJsonObject{{"checkin_status", "on"}}}}}}), false,
                      std::chrono::milliseconds(500));
        tap();
        QCOMPARE(modalNames(), QStringList{"LoadingDialog"});
        // The request must have reached the server before the button goes, or the removal would
        // not fall in the middle of the check-in.
        QTRY_COMPARE(commands("const"), size_t(1));
        if (replacePage) {
            auto *other = new QWidget;
            other->setObjectName(QStringLiteral("Other"));
            RouteInfo route;
            route.location = route.matchedPath = route.pattern = QStringLiteral("/other");
            navigator()->replaceTop(other, route);
        } else {
            // Qt takes a deleted child out of its parent, so the page lives on without it;
            // button() must not be called from here on.
            delete m_home->button;
        }
        // Only once the held-back answer is in could the rest of the check-in run, so the two
        // checks below would prove nothing earlier.
        QTRY_VERIFY(!locator().get<ApiClient>()->inFlight().value(QStringLiteral("config")));
        QTRY_VERIFY(navigator()->modalContents().isEmpty());
        // The answer said "on", so a button still there would have gone on to send the check-in.
        QCOMPARE(commands("checkin"), size_t(0));
    }
};

// The moc output is included after it because the Q_OBJECT class is defined in this source file
// and not in a header.
ZATRA_TEST_MAIN(TstCheckIn)
#include "tst_check_in.moc"
