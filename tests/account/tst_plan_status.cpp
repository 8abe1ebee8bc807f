/*
 * Runs a plan card and an account strip inside a real app root and checks what they show and set
 * off as a plan's time or data runs out. A test typically sets a user on the account service,
 * shows both views on a page, then reads tile labels, the fake host's recorded calls, open dialogs
 * and the stored "lastOid". The app clock stands still unless a test moves it, so a countdown
 * advances through timer ticks, not through later clock readings. Each test and data row gets a
 * fresh rig, while the tunnel service and the keyring entry outlast it, so init() clears the
 * entry.
 */
#include "account/account_service.h"
#include "account/plan_notices.h"
#include "account/plan_status_card.h"
#include "account/user_status_strip.h"
#include "app/app_root.h"
#include "app/app_router.h"
#include "app/app_seams.h"
#include "connection/tunnel_service.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/app/service_locator.h"
#include "core/app/startup.h"
#include "core/hosts/host_state.h"
#include "core/l10n/locale_service.h"
#include "core/storage/preference_keys.h"
#include "core/storage/secure_storage.h"
#include "support/app_root_fixture.h"
#include "support/fake_seams.h"
#include "support/page_rig.h"
#include "support/test_main.h"
#include "ui/app_theme.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"
#include "ui/status_tile.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace zatra;

namespace {

// Midday UTC, fixed so that an end time of now plus some milliseconds leaves exactly that many and
// the expected texts never depend on when the test runs.
const QDateTime now0(QDate(2030, 1, 1), QTime(12, 0), QTimeZone::utc());

// The page a later home page stands for: both views, shown on the root navigator.
class StatusTestPage : public PageBase {
public:
    StatusTestPage() : card(new PlanStatusCard), strip(new UserStatusStrip)
    {
        // The last test looks for this name in the navigator's page list, so both places must use
        // the same string.
        setObjectName(QStringLiteral("StatusTestPage"));
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(card);
        layout->addWidget(strip);
        layout->addStretch();
    }

    // Plain pointers to children the layout hands to the page: they are valid only as long as the
    // page is.
    PlanStatusCard *card;
    UserStatusStrip *strip;

protected:
    // Does nothing on purpose for these tests: a change they see in a tile has to come from the
    // card or the strip, not from the page building them anew.
    void rebuild() override {}
};

// Searches by object name, first the tile and then a label within it, because both views have a
// "planTile". Null if either is missing, and callers use the result at once, so the names must
// match those the views set. Look the label up again after a change rather than keeping the
// pointer, since a rebuild may replace it.
QLabel *line(const QWidget *view, const char *tile, const char *name)
{
    const auto *found = view->findChild<StatusTile *>(QLatin1String(tile));
    return found ? found->findChild<QLabel *>(QLatin1String(name)) : nullptr;
}

// Compares with the theme's error colour at the time of the call, so it holds whichever colour the
// theme uses.
bool isRed(const QLabel *label) { return label->palette().color(QPalette::WindowText) == appTheme().colors.error; }

// A user with the given time (from the test clock) and bytes left; none: unlimited.
User userWith(const QString &oid, qint64 msLeft, std::optional<double> bytes = 1e9, bool signedIn = true)
{
    // The end time is taken from AppClock, so the clock must be fixed before this is called. A
    // negative msLeft gives a plan that has already ended. Without a name the user counts as a
    // guest. The oid identifies the period, and the notices compare it with "lastOid" to tell a
    // new period from one already told.
    User user = test::signedInUser();
    if (!signedIn) user.name.reset();
    user.oid = oid;
    user.type = QStringLiteral("vip");
    user.endTime = AppClock::now().addMSecs(msLeft);
    user.flow = bytes;
    return user;
}

} // namespace

// The plan tile, the account strip and the expiry notices, at a time scale
// of 1/1000, with the tunnel's host faked and the real keyring.
class TstPlanStatus : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ServiceRig> m_rig;
    // Borrowed from m_rig: set by init() once the rig has started, and null again after cleanup().
    AppRoot *m_root = nullptr;
    // One for the whole run: a switch-off still polling when a test ends must not outlive it.
    std::shared_ptr<TunnelService> m_tunnel;
    // Optional, so that it can be set up after the rig exists and dropped before the rig goes.
    std::optional<test::FakeCoreSeam> m_seam;

public:
    // The constructor runs before the first init(), so the scale is in the environment when the
    // first rig is built. At 0.001 a 60 s tick takes 60 ms.
    TstPlanStatus() { qputenv("ZATRA_TIME_SCALE", "0.001"); }

private:
    AccountService &account() { return *m_root->accountService(); }
    // Counts the "off" calls the fake host has recorded so far. It never goes down within a test,
    // so a second switch-off is expected as 2, not as another 1.
    int offCalls() const { return m_rig->host().methods().count(QStringLiteral("off")); }

    StatusTestPage *showTestPage()
    {
        auto *page = new StatusTestPage;
        // The page is pushed directly, without a lookup in the router, so the route is filled in
        // by hand. The path has no parameters, hence the same text for location, matched path and
        // pattern.
        RouteInfo route;
        route.location = route.matchedPath = route.pattern = QStringLiteral("/status-test");
        m_root->navigator()->push(page, route);
        return page;
    }

    // Builds a new list from the navigator on each call, so QTRY_COMPARE sees dialogs open and
    // close. Modal content of other types is left out.
    QList<PopupDialog *> openDialogs() const
    {
        QList<PopupDialog *> open;
        for (QWidget *content : m_root->navigator()->modalContents())
            if (auto *dialog = qobject_cast<PopupDialog *>(content)) open.append(dialog);
        return open;
    }

    QString dialogTitle(PopupDialog *dialog) const { return dialog->findChild<QLabel *>(QStringLiteral("popupTitle"))->text(); }

    // Blocks until the keyring has answered. Inside QTRY_COMPARE each attempt is a new read, which
    // lets a test wait for a write made elsewhere.
    std::optional<QString> lastOid() { return test::await(secureRead(securekey::lastOid)); }

private Q_SLOTS:
    void init()
    {
        // Comes before the rig is built, so nothing in it starts from the real time.
        AppClock::setFixedNow(now0);
        test::RigOptions options;
        // A keyring account of this test's own for "lastOid".
        options.appId = QStringLiteral("zatra-test-plan-status");
        options.demoRoutes = false;
        // Created by the first init() and shared with each later rig; the member keeps it alive
        // when a rig is destroyed.
        if (!m_tunnel) m_tunnel = std::make_shared<TunnelService>();
        options.tunnel = m_tunnel;
        m_rig = std::make_unique<test::ServiceRig>(options);
        QString error;
        // On failure this leaves init() with m_root still null, and QtTest then skips the test
        // function.
        QVERIFY2(m_rig->start(&error), qPrintable(error));
        m_root = m_rig->root();
        AppRouter::initCompleter().complete();
        m_seam.emplace().locale = m_root->localeService();
        // The keyring keeps its entries between runs, so an oid left by an earlier test or run
        // could suppress a notice expected here.
        test::await(secureDelete(securekey::lastOid));
        // Waits for the account's load to finish, so none is still under way when a test sets its
        // own user.
        test::await(account().loadFuture());
        // The tests compare English texts, so none may start before the translations are there.
        QTRY_COMPARE(m_root->localeService()->translate(QStringLiteral("time_left")), QStringLiteral("Time left"));
    }

    void cleanup()
    {
        // The order matters: the seam refers to the locale service of the root, so it goes before
        // the rig that holds the root.
        m_seam.reset();
        m_rig.reset();
        m_root = nullptr;
        AppClock::setFixedNow(std::nullopt);
    }

    // From one day up the text gives whole days, with a plus if anything is left over: 172801000
    // ms is two days and 1 s, so "2+ days". Below a day it is h:mm:ss with fractions cut off:
    // 11109600 ms is 3 h, 5 min and 9.6 s, so "3:05:09". Red starts below 1000 ms, where the text
    // first reads zero.
    void countdownTexts_data()
    {
        QTest::addColumn<qint64>("msLeft"); // negative: no user
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("red");
        QTest::newRow("exactly two days") << qint64(2 * 86400000) << "2 days" << false;
        QTest::newRow("two days and a second") << qint64(2 * 86400000 + 1000) << "2+ days" << false;
        QTest::newRow("a day") << qint64(86400000) << "1 days" << false;
        QTest::newRow("a second under a day") << qint64(86399000) << "23:59:59" << false;
        QTest::newRow("3:05:09.6") << qint64(11109600) << "3:05:09" << false;
        QTest::newRow("a second") << qint64(1000) << "0:00:01" << false;
        QTest::newRow("under a second") << qint64(999) << "0:00:00" << true;
        QTest::newRow("no user") << qint64(-1) << "0:00:00" << true;
    }

    void countdownTexts()
    {
        QFETCH(qint64, msLeft);
        QFETCH(QString, text);
        QFETCH(bool, red);
        if (msLeft >= 0) account().setUser(userWith(QStringLiteral("p-text"), msLeft));
        // Read before the loop runs: nothing has ticked yet.
        const std::unique_ptr<PlanStatusCard> card(new PlanStatusCard);
        QCOMPARE(line(card.get(), "planTile", "value")->text(), text);
        QCOMPARE(isRed(line(card.get(), "planTile", "value")), red);
    }

    void aLanguageWithThePlusFormUsesIt()
    {
        // Merged before the card is built, because its text is read straight after. With 2 days
        // and 1 s left the remainder makes day_plus a "+", which this template places after the
        // unit: "over 2 days+" instead of "2+ days".
        m_root->localeService()->mergeAssetTexts(
            QStringLiteral("en"), {{QStringLiteral("days_display_plus"), QStringLiteral("over {{days}} {{day_unit}}{{day_plus}}")}});
        account().setUser(userWith(QStringLiteral("p-plus"), 2 * 86400000 + 1000));
        const std::unique_ptr<PlanStatusCard> card(new PlanStatusCard);
        QCOMPARE(line(card.get(), "planTile", "value")->text(), QStringLiteral("over 2 days+"));
    }

    void reachingZeroSwitchesOffOnceAndTellsOncePerPeriod_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("title");
        QTest::newRow("signed in") << true << "Plan ended";
        QTest::newRow("guest") << false << "Free time used up";
    }

    // Covers one period from running out to being told, then a second one. The 2500 ms run down by
    // ticks while the clock stays at now0, so the switch-off comes from the countdown itself.
    void reachingZeroSwitchesOffOnceAndTellsOncePerPeriod()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, title);
        // Periods of their own per row: a late "lastOid" of another row cannot hide the notice.
        const QString first = QStringLiteral("p-first-") + QLatin1String(QTest::currentDataTag());
        const QString second = QStringLiteral("p-second-") + QLatin1String(QTest::currentDataTag());
        account().setUser(userWith(first, 2500, 1e9, signedIn));
        StatusTestPage *page = showTestPage();
        // The end comes also while the window is hidden.
        m_root->hide();
        QTRY_COMPARE(offCalls(), 1);
        QCOMPARE(line(page->card, "planTile", "value")->text(), QStringLiteral("0:00:00"));
        QVERIFY(isRed(line(page->card, "planTile", "value")));
        QTRY_COMPARE(openDialogs().size(), 1);
        QCOMPARE(dialogTitle(openDialogs().first()), title);
        m_root->show();

        // The time stays up: notifications switch nothing off again and tell nothing again.
        AppClock::setFixedNow(now0.addSecs(10));
        // With the clock 10 s on, a plan that had 2.5 s left ended 7.5 s ago. Without that step a
        // rebuild would compute 2.5 s left again and restart the countdown.
        for (int i = 0; i < 3; ++i) Q_EMIT account().changed();
        // The rebuilds of the notifications run in the loop's next turns.
        zatra::test::expectNothingFor(20000, "a second switch-off or notice");
        QCOMPARE(offCalls(), 1);
        QCOMPARE(openDialogs().size(), 1);
        openDialogs().first()->dismissButton()->click();
        // Waits until the keyring holds the first period, so the next notification meets a stored
        // record and not merely a dialog that is still open.
        QTRY_COMPARE(lastOid(), std::optional<QString>(first));
        Q_EMIT account().changed();
        zatra::test::expectNothingFor(20000, "the period told before told again");
        QVERIFY(openDialogs().isEmpty());

        // A switch to another period that ran out: off again, told again.
        account().setUser(userWith(second, -1000, 1e9, signedIn));
        Q_EMIT account().changed();
        // The second oid differs from the stored one, so the earlier record does not hold the
        // notice back, and the switch-off count rises from 1 to 2.
        QTRY_COMPARE(offCalls(), 2);
        QTRY_COMPARE(openDialogs().size(), 1);
    }

    void aPeriodAnnouncedBeforeIsNotAnnouncedAgain()
    {
        // Stored before the user is set, so the record is in place when the views find the plan
        // ended. The tunnel is still switched off: the record silences the notice, not the
        // switch-off.
        test::await(secureWrite(securekey::lastOid, QStringLiteral("p-told")));
        account().setUser(userWith(QStringLiteral("p-told"), -1000));
        showTestPage();
        QTRY_COMPARE(offCalls(), 1);
        zatra::test::expectNothingFor(50000, "a notice for a period told before");
        QVERIFY(openDialogs().isEmpty());
    }

    void dataUsedUpSwitchesOffOnceWhileAHostIsKnown()
    {
        hostState().apiHostKnown = false;
        account().setUser(userWith(QStringLiteral("p-data"), 10LL * 86400000, 0.0));
        StatusTestPage *page = showTestPage();
        // The casts give the list one element type, as a card and a strip pointer share no type by
        // themselves. Ten days remain, yet both tiles show data, because data is what ran out.
        for (const QWidget *view : {static_cast<QWidget *>(page->card), static_cast<QWidget *>(page->strip)}) {
            QCOMPARE(line(view, "planTile", "caption")->text(), QStringLiteral("Data left"));
            QCOMPARE(line(view, "planTile", "value")->text(), QStringLiteral("0 B"));
            QVERIFY(isRed(line(view, "planTile", "value")));
        }
        QCOMPARE(offCalls(), 0);

        hostState().apiHostKnown = true;
        // The host flag is a plain assignment, so the signal is what makes the views look at the
        // state again. Until then the tile was red but nothing had been switched off.
        Q_EMIT account().changed();
        QTRY_COMPARE(offCalls(), 1);
        Q_EMIT account().changed();
        zatra::test::expectNothingFor(20000, "a second switch-off");
        QCOMPARE(offCalls(), 1);
        // No notice: the time is not up.
        QVERIFY(openDialogs().isEmpty());
    }

    // Which figure the tile shows follows what ran out: no data with ten days left shows data, an
    // ended plan with data left shows time. 4294967296 bytes is 4 times 1024 cubed, hence "4 GB"
    // after the tap.
    void timeUsedUpWithDataLeftShowsTheTime()
    {
        account().setUser(userWith(QStringLiteral("p-mode"), 10LL * 86400000, 0.0));
        StatusTestPage *page = showTestPage();
        QCOMPARE(line(page->card, "planTile", "caption")->text(), QStringLiteral("Data left"));
        account().setUser(userWith(QStringLiteral("p-mode"), -1000, 4294967296.0));
        Q_EMIT account().changed();
        QTRY_COMPARE(line(page->card, "planTile", "caption")->text(), QStringLiteral("Time left"));
        QCOMPARE(line(page->strip, "planTile", "caption")->text(), QStringLiteral("Plan ends"));
        QVERIFY(isRed(line(page->strip, "planTile", "value")));
        // A tap still flips to the data left.
        QTest::mouseClick(page->card->findChild<StatusTile *>(QStringLiteral("planTile")), Qt::LeftButton);
        QCOMPARE(line(page->card, "planTile", "value")->text(), QStringLiteral("4 GB"));
        QVERIFY(!isRed(line(page->card, "planTile", "value")));
    }

    // The tick count is the seconds divided by 60, rounded up: 3599 gives 60, 61 gives 2, and both
    // 60 and 1 give 1.
    void stripTicksUntilTheLastMinute_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<qint64>("ticks");
        QTest::newRow("30 minutes") << qint64(1800) << qint64(30);
        QTest::newRow("a second under an hour") << qint64(3599) << qint64(60);
        QTest::newRow("61 seconds") << qint64(61) << qint64(2);
        QTest::newRow("a minute") << qint64(60) << qint64(1);
        QTest::newRow("a second") << qint64(1) << qint64(1);
    }

    void stripTicksUntilTheLastMinute()
    {
        QFETCH(qint64, seconds);
        QFETCH(qint64, ticks);
        QCOMPARE(minuteTicksUntilLastMinute(seconds), ticks);
    }

    void theStripShowsTheEndAndTurnsRedInTheLastMinute()
    {
        account().setUser(userWith(QStringLiteral("p-strip"), 30LL * 60000));
        StatusTestPage *page = showTestPage();
        // The strip shows local time, so the expected texts are converted the same way and the
        // test passes in any time zone. The date text ends in a space, which is part of the
        // comparison.
        const QDateTime end = account().user()->endTime->toLocalTime();
        QCOMPARE(line(page->strip, "planTile", "value")->text(), end.toString(QStringLiteral("yyyy/MM/dd ")));
        QCOMPARE(line(page->strip, "planTile", "detail")->text(), end.toString(QStringLiteral("HH:mm")));
        QVERIFY(!isRed(line(page->strip, "planTile", "value")));
        // 30 ticks of 60 s, scaled: 1.8 s.
        QTRY_VERIFY_WITH_TIMEOUT(isRed(line(page->strip, "planTile", "value")), 20000);
        QVERIFY(isRed(line(page->strip, "planTile", "detail")));

        // A renewal clears it at once.
        account().setUser(userWith(QStringLiteral("p-strip"), 30LL * 86400000));
        Q_EMIT account().changed();
        QTRY_VERIFY(!isRed(line(page->strip, "planTile", "value")));
    }

    void theStripWithoutAnEndAndItsPoints()
    {
        User user = userWith(QStringLiteral("p-points"), 0);
        // Unlike an end time that has passed, a missing one shows "N/A" and hides the detail
        // label.
        user.endTime.reset();
        user.point = 125;
        account().setUser(user);
        // Has to come before the tap, which needs the referral page to be available to the router.
        installAppSeamsAndPages();
        StatusTestPage *page = showTestPage();
        QCOMPARE(line(page->strip, "planTile", "value")->text(), QStringLiteral("N/A"));
        QVERIFY(line(page->strip, "planTile", "detail")->isHidden());
        QCOMPARE(line(page->strip, "pointsTile", "value")->text(), QStringLiteral("125"));

        // The points lead to the referral page in place of this one.
        QTest::mouseClick(page->strip->findChild<StatusTile *>(QStringLiteral("pointsTile")), Qt::LeftButton);
        QTRY_COMPARE(m_root->navigator()->topPage()->objectName(), QStringLiteral("ReferralPage"));
        QVERIFY(!test::pageNames(m_root->navigator()).contains(QStringLiteral("StatusTestPage")));
    }

    // The bar appears for a signed-in vip whose end is near, and the days are cut, not rounded: 6
    // days and 23 h reads "6 days". No time left still gives a bar, with 0 days, while 8 days
    // gives none.
    void expirySnackBar_data()
    {
        QTest::addColumn<qint64>("msLeft");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("text"); // empty: no snack bar
        const qint64 day = 86400000;
        QTest::newRow("vip, 6 days 23 h") << 6 * day + 23 * 3600000 << "vip" << true
                                          << "Your plan ends in 6 days. Renew it to stay connected.";
        QTest::newRow("vip, no time left") << qint64(0) << "vip" << true << "Your plan ends in 0 days. Renew it to stay connected.";
        QTest::newRow("vip, 8 days") << 8 * day << "vip" << true << QString();
        QTest::newRow("free, 3 days") << 3 * day << "free" << true << QString();
        QTest::newRow("a guest, 3 days") << 3 * day << "vip" << false << QString();
    }

    void expirySnackBar()
    {
        QFETCH(qint64, msLeft);
        QFETCH(QString, type);
        QFETCH(bool, signedIn);
        QFETCH(QString, text);
        User user = userWith(QStringLiteral("p-snack"), msLeft, 1e9, signedIn);
        user.type = type;
        account().setUser(user);
        StatusTestPage *page = showTestPage();
        planExpirySnackBar(page);
        const auto *snack = m_root->navigator()->findChild<QWidget *>(QStringLiteral("snackBar"));
        // A missing bar is turned into an empty string, so the rows that expect none go through
        // the same comparison.
        QCOMPARE(snack ? snack->findChild<QLabel *>(QStringLiteral("snackText"))->text() : QString(), text);
        // It goes by itself after 10 s (scaled).
        if (snack) QTRY_VERIFY(!m_root->navigator()->findChild<QWidget *>(QStringLiteral("snackBar")));
    }
};

// The moc output is included after this because the Q_OBJECT class is declared in a .cpp and not
// in a header.
ZATRA_TEST_MAIN(TstPlanStatus)
#include "tst_plan_status.moc"
