/*
 * Checks the rule that decides whether a plan's time, its data or both are used up. One table
 * feeds plain figures straight into planUsedUp(); the other sets up an AccountService and lets the
 * second overload derive the figures from its user. Time and data are judged separately, so both
 * flags can be set at once.
 */
#include "account/account_service.h"
#include "account/plan_used_up.h"
#include "core/app/app_timer.h"
#include "support/test_main.h"

#include <QJsonObject>

using namespace zatra;
using namespace std::chrono_literals;

// Makes the optional known to Qt's meta-type system, through which addColumn and QFETCH carry the
// type of a column.
Q_DECLARE_METATYPE(std::optional<double>)

// The one "plan used up" rule: from the figures, and from the figures of a user.
class TstPlanUsedUp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Time is up below 1000 ms, so 1000 still counts as left and 999 does not. A reason from the
    // server sets its flag whatever the figures say: "not time" marks the time as used up with an
    // hour remaining.
    void fromTheFigures_data()
    {
        QTest::addColumn<qint64>("msLeft");
        QTest::addColumn<bool>("noDataLeft");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("time");
        QTest::addColumn<bool>("data");

        // clang-format off
        QTest::newRow("time and data left")          << qint64(3600000) << false << ""          << false << false;
        QTest::newRow("one second left")              << qint64(1000)    << false << ""          << false << false;
        QTest::newRow("under one second")             << qint64(999)     << false << ""          << true  << false;
        QTest::newRow("no data left")                 << qint64(3600000) << true  << ""          << false << true;
        QTest::newRow("both used up")                 << qint64(0)       << true  << ""          << true  << true;
        QTest::newRow("the server: not time")         << qint64(3600000) << false << "not time"  << true  << false;
        QTest::newRow("the server: not flow")         << qint64(3600000) << false << "not flow"  << false << true;
        QTest::newRow("another reason counts for nothing") << qint64(3600000) << false << "invalid token" << false << false;
        // clang-format on
    }

    void fromTheFigures()
    {
        QFETCH(qint64, msLeft);
        QFETCH(bool, noDataLeft);
        QFETCH(QString, reason);
        QFETCH(bool, time);
        QFETCH(bool, data);
        PlanFigures figures;
        figures.timeLeft = std::chrono::milliseconds(msLeft);
        figures.noDataLeft = noDataLeft;
        figures.reason = reason;
        const PlanUsedUp used = planUsedUp(figures);
        QCOMPARE(used.time, time);
        QCOMPARE(used.data, data);
        QCOMPARE(used.any(), time || data);
        // Tests the reason alone, without the figures, so the row with no time and no data but an
        // empty reason expects false here.
        QCOMPARE(reasonSaysUsedUp(reason), reason == QLatin1String("not time") || reason == QLatin1String("not flow"));
    }

    void fromAUser_data()
    {
        QTest::addColumn<bool>("hasUser");
        // Since -1 stands for a missing end time, a plan that ended one second ago cannot be
        // written in this column; the ended row uses -60.
        QTest::addColumn<qint64>("secondsLeft");         // -1: no end time
        QTest::addColumn<std::optional<double>>("flow"); // none: unlimited
        QTest::addColumn<bool>("time");
        QTest::addColumn<bool>("data");

        const std::optional<double> unlimited;
        // clang-format off
        QTest::newRow("no user: nothing left")       << false << qint64(0)    << unlimited                  << true  << true;
        QTest::newRow("a day, unlimited data")       << true  << qint64(86400) << unlimited                 << false << false;
        QTest::newRow("a day, 5 GiB")                << true  << qint64(86400) << std::optional(5368709120.) << false << false;
        QTest::newRow("a day, less than a byte")     << true  << qint64(86400) << std::optional(0.5)        << false << false;
        QTest::newRow("a day, no bytes")             << true  << qint64(86400) << std::optional(0.)         << false << true;
        // Data is used up at zero or below, with no rounding: half a byte still counts as left,
        // while 0 and -10 do not. An empty optional never runs out.
        QTest::newRow("a day, a negative flow")      << true  << qint64(86400) << std::optional(-10.)       << false << true;
        QTest::newRow("no end time")                 << true  << qint64(-1)    << unlimited                 << true  << false;
        QTest::newRow("ended a minute ago")          << true  << qint64(-60)   << std::optional(1024.)      << true  << false;
        // clang-format on
    }

    void fromAUser()
    {
        QFETCH(bool, hasUser);
        QFETCH(qint64, secondsLeft);
        QFETCH(std::optional<double>, flow);
        QFETCH(bool, time);
        QFETCH(bool, data);
        // Read once and then fixed, so the end time set below lies exactly secondsLeft away when
        // the rule is evaluated.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        AppClock::setFixedNow(now);
        AccountService account;
        // Without a user the account stays as constructed, and the rule reports both time and data
        // as used up.
        if (hasUser) {
            User user;
            user.token = QStringLiteral("t");
            if (secondsLeft != -1) user.endTime = now.addSecs(secondsLeft);
            user.flow = flow;
            account.setUser(user);
        }
        const PlanUsedUp used = planUsedUp(account);
        // Released before the comparisons, because a failing QCOMPARE returns from the function
        // and would leave the clock fixed for the rows after it.
        AppClock::setFixedNow(std::nullopt);
        QCOMPARE(used.time, time);
        QCOMPARE(used.data, data);
    }
};

ZATRA_TEST_MAIN(TstPlanUsedUp)
#include "tst_plan_used_up.moc"
