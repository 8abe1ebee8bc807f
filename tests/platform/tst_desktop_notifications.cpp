/*
 * Checks which notifications reach a server on a private session bus, when they do, and what is
 * sent back. A test starts its server first, then builds a scheduler around a desktop client,
 * schedules entries and moves m_now past their due time. Delivery runs through timers and the bus,
 * so results are awaited with the QTRY macros, which keep the event loop turning. The last test
 * uses the desktop client directly, to see its answer when no reply comes.
 */
#include "notifications/desktop_notifications.h"
#include "notifications/notification_scheduler.h"
#include "support/notification_server.h"
#include "support/test_main.h"

#include <QSignalSpy>

#include <limits>
#include <memory>

using platform::NotificationScheduler;
using platform::ScheduledNotification;
using platform::ScheduleRefusal;
using zatra::test::NotificationServer;

// The scheduler and the desktop client against a notification server on the
// test's session bus, with a clock the test moves.
class TstDesktopNotifications : public QObject {
    Q_OBJECT

    QDateTime m_now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    // Made once and shared by every test. It is declared before the scheduler because members are
    // destroyed in reverse order, so the bus outlives the client that uses it.
    std::unique_ptr<zatra::test::PrivateSessionBus> m_bus;
    std::unique_ptr<NotificationScheduler> m_scheduler;

    // The clock lambda reads m_now at each call, so a test moves the scheduler's time by assigning
    // that field. A second call replaces the earlier scheduler.
    NotificationScheduler *makeScheduler()
    {
        const platform::NotificationSender sender{QStringLiteral("Zatra"), QStringLiteral("/icons/zatra.png"), QStringLiteral("zatra")};
        m_scheduler = std::make_unique<NotificationScheduler>(new platform::DesktopNotifications(sender), [this] { return m_now; });
        return m_scheduler.get();
    }

    // The payload is the same for each entry, and the click test expects to get it back.
    static ScheduledNotification notification(qint64 id, const QDateTime &due, const QString &body = QStringLiteral("Body"))
    {
        return ScheduledNotification{id, QStringLiteral("Title %1").arg(id), body, due, QStringLiteral("#faq")};
    }

    // Schedules one 5 s ahead and lets its time come.
    void fire(qint64 id, const QString &body = QStringLiteral("Body"))
    {
        // An empty result means accepted. The entry is due at +5 s and the clock then goes to +6
        // s, one second past due. The event loop still has to run before anything is shown, so
        // callers wait afterwards.
        QVERIFY(!m_scheduler->schedule(notification(id, m_now.addSecs(5), body)));
        m_now = m_now.addSecs(6);
    }

public:
    // Steps of up to a minute become steps of up to 600 ms.
    TstDesktopNotifications() { qputenv("ZATRA_TIME_SCALE", "0.01"); }

private Q_SLOTS:
    void initTestCase()
    {
        m_bus = std::make_unique<zatra::test::PrivateSessionBus>();
        QVERIFY(m_bus->started());
    }

    // Runs after each test and each data row, so no pending entry or timer carries over into the
    // next one.
    void cleanup() { m_scheduler.reset(); }

    void firedNotificationNamesTheAppAndEscapesMarkup_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("body");
        QTest::newRow("plain server") << QStringList{"actions"} << "<b>50%</b> off & more";
        // The same input text is expected escaped only when the server lists body-markup; a plain
        // server would show the entities literally.
        QTest::newRow("markup server") << QStringList{"actions", "body-markup"} << "&lt;b&gt;50%&lt;/b&gt; off &amp; more";
    }

    void firedNotificationNamesTheAppAndEscapesMarkup()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, body);
        NotificationServer server(capabilities);
        QVERIFY(server.start());
        makeScheduler();
        fire(1, QStringLiteral("<b>50%</b> off & more"));
        QTRY_COMPARE(server.shown.size(), 1);
        const NotificationServer::Notification &shown = server.shown.constFirst();
        QCOMPARE(shown.appName, QStringLiteral("Zatra"));
        QCOMPARE(shown.icon, QStringLiteral("/icons/zatra.png"));
        QCOMPARE(shown.summary, QStringLiteral("Title 1"));
        QCOMPARE(shown.body, body);
        QCOMPARE(shown.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("zatra"));
        QVERIFY(shown.actions.contains(QStringLiteral("default")));
        QVERIFY(m_scheduler->pending().isEmpty());
    }

    void daysAwayFiresOnceTheWallClockGetsThere()
    {
        NotificationServer server;
        QVERIFY(server.start());
        makeScheduler();
        QVERIFY(!m_scheduler->schedule(notification(2, m_now.addDays(2))));
        // The clock is about to reach two days and one second: entry 2 is then a second overdue,
        // while entry 3 has almost a day left and must stay pending.
        QVERIFY(!m_scheduler->schedule(notification(3, m_now.addDays(3))));
        // A suspend: the clock jumps, no timer ran meanwhile.
        m_now = m_now.addDays(2).addSecs(1);
        QTRY_COMPARE(server.shown.size(), 1);
        QCOMPARE(server.shown.constFirst().summary, QStringLiteral("Title 2"));
        QCOMPARE(m_scheduler->pending().size(), 1);
    }

    void cancelDropsOrClosesAndClickReportsThePayload()
    {
        NotificationServer server;
        QVERIFY(server.start());
        makeScheduler();
        // The spy has to be connected before the click, as it records only later signals.
        QSignalSpy clicks(m_scheduler.get(), &NotificationScheduler::clicked);

        // Before its time: only the schedule goes.
        QVERIFY(!m_scheduler->schedule(notification(4, m_now.addSecs(60))));
        m_scheduler->cancel(4);
        QVERIFY(m_scheduler->pending().isEmpty());

        fire(5);
        QTRY_COMPARE(server.shown.size(), 1);
        // The server numbers notifications itself, so the close is checked against this number and
        // not against 5, the scheduler's own id.
        const uint serverId = server.shown.constFirst().id;
        server.click(serverId);
        QTRY_COMPARE(clicks.size(), 1);
        QCOMPARE(clicks.constFirst().value(0).toLongLong(), 5);
        QCOMPARE(clicks.constFirst().value(1).toString(), QStringLiteral("#faq"));

        m_scheduler->cancel(5);
        QTRY_COMPARE(server.closed, QList<uint>{serverId});
        QCOMPARE(server.shown.size(), 1);
    }

    void cancelWhileShowingClosesWhatTheServerShows()
    {
        NotificationServer server;
        QVERIFY(server.start());
        makeScheduler();
        fire(6);
        // Due, handed to the server, no answer read yet.
        QTRY_VERIFY(m_scheduler->pending().isEmpty());
        // The entry has already left the pending list, so cancelling must reach the server's copy,
        // whose number may not have come back yet.
        m_scheduler->cancel(6);
        QTRY_COMPARE(server.closed.size(), 1);
        QCOMPARE(server.closed.constFirst(), server.shown.constFirst().id);
    }

    void refusals_data()
    {
        QTest::addColumn<qint64>("id");
        QTest::addColumn<qint64>("secondsAhead");
        QTest::addColumn<int>("refusal"); // -1: accepted
        // Held in 64 bits so that max + 1 gives 2147483648 instead of overflowing.
        const qint64 max = std::numeric_limits<qint32>::max();
        const qint64 min = std::numeric_limits<qint32>::min();
        QTest::newRow("largest id") << max << qint64(10) << -1;
        QTest::newRow("smallest id") << min << qint64(10) << -1;
        QTest::newRow("2^31") << max + 1 << qint64(10) << int(ScheduleRefusal::idOutOfRange);
        // Cut to 32 bits this would become 0, a valid id, so the range must be checked before any
        // narrowing.
        QTest::newRow("2^32") << qint64(4294967296) << qint64(10) << int(ScheduleRefusal::idOutOfRange);
        QTest::newRow("below -2^31") << min - 1 << qint64(10) << int(ScheduleRefusal::idOutOfRange);
        // A due time equal to the current time is refused too; it must be strictly later.
        QTest::newRow("now") << qint64(1) << qint64(0) << int(ScheduleRefusal::timeNotInFuture);
        QTest::newRow("past") << qint64(1) << qint64(-60) << int(ScheduleRefusal::timeNotInFuture);
    }

    void refusals()
    {
        QFETCH(qint64, id);
        QFETCH(qint64, secondsAhead);
        QFETCH(int, refusal);
        makeScheduler();
        const std::optional<ScheduleRefusal> refused = m_scheduler->schedule(notification(id, m_now.addSecs(secondsAhead)));
        QCOMPARE(refused ? int(*refused) : -1, refusal);
        // A refused entry must leave nothing behind in the schedule.
        QCOMPARE(m_scheduler->pending().size(), refused ? 0 : 1);
    }

    void noServerOrASilentOneFailsWithinTheLimit_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::newRow("no server on the bus") << false;
        QTest::newRow("a server that never answers") << true;
    }

    void noServerOrASilentOneFailsWithinTheLimit()
    {
        QFETCH(bool, silent);
        // Stays null in the first row, so nobody on the bus takes the call.
        std::unique_ptr<NotificationServer> server;
        if (silent) {
            server = std::make_unique<NotificationServer>();
            server->silent = true;
            QVERIFY(server->start());
        }
        const platform::NotificationSender sender{QStringLiteral("Zatra"), QString(), QStringLiteral("zatra")};
        platform::DesktopNotifications desktop(sender);
        // True in both rows, so it tells of the bus connection and not of a server being there.
        QVERIFY(desktop.connected());
        bool answered = false;
        // Starts with a value, so the later comparison with nullopt passes only if the callback
        // delivered the empty id.
        std::optional<uint> serverId = 7;
        desktop.show(QStringLiteral("Title"), QStringLiteral("Body"), [&](std::optional<uint> id) {
            answered = true;
            serverId = id;
        });
        // Well within the bus's own 25 s.
        QTRY_VERIFY_WITH_TIMEOUT(answered, 2 * platform::DesktopNotifications::callLimitMs + 1000);
        QCOMPARE(serverId, std::nullopt);
        // No notification was shown, so this closes an unknown number with no server answering,
        // and must simply return.
        desktop.close(1);
    }
};

ZATRA_TEST_MAIN(TstDesktopNotifications)
#include "tst_desktop_notifications.moc"
