/*
 * Tests how the notifications listed in the remote configuration are filtered, given a due time,
 * recorded and cancelled, under a clock fixed at 2026-03-01 12:00 UTC. init() sets up new
 * preferences and a new service; a test then stores a launch time, a list or earlier records and
 * runs the service or the filter itself. Results are read back from the scheduler's pending
 * entries, the stored records and the logged events. relaunch() replaces the service but keeps the
 * preferences, which plays a second start of the app.
 */
#include "analytics/analytics_recorder.h"
#include "core/analytics/analytics_service.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/app/launch_tasks.h"
#include "core/app/service_locator.h"
#include "core/config/remote_config.h"
#include "core/config/server_config.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "notifications/desktop_notifications.h"
#include "shell/notification_filter.h"
#include "shell/notification_service.h"
#include "support/fake_seams.h"
#include "support/notification_server.h"
#include "support/test_environment.h"
#include "support/test_main.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace zatra;

namespace {

// Local time here is UTC+8 all year, so a local date text and a UTC one differ.
const QDateTime fixedNow(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

QString compact(const QJsonValue &value)
{
    if (value.isArray()) return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

// JSON written with single quotes, which the tables read more easily.
QString J(const char *text) { return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"')); }

// Text that is empty, broken or no object comes out as {}. Records are compared in this form, so
// spacing and key order do not matter and a key never stored equals an empty record object.
QJsonObject parsed(const QString &text) { return QJsonDocument::fromJson(text.toUtf8()).object(); }

QStringList eventsNamed(const QString &name)
{
    QStringList found;
    for (const auto &event : platform::AnalyticsRecorder::instance().events())
        if (event.name == name)
            found.append(event.parameters.value(QStringLiteral("id")).toString() + QLatin1Char(' ')
                         + event.parameters.value(QStringLiteral("title")).toString());
    return found;
}

// The list travels as a string under const.kv, not as nested JSON. setList() puts the same text
// straight into the remote configuration and so bypasses applyServerConfig().
QJsonObject answerWithList(const QJsonArray &list)
{
    const QJsonObject kv{{QStringLiteral("notification_list"), compact(list)}};
    return {{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("const"), QJsonObject{{QStringLiteral("kv"), kv}}}};
}

} // namespace

// Schedules on the test's service when told to, as the app does when it
// applies a configuration.
class NotificationSeam : public test::FakeCoreSeam {
public:
    // Keeps a reference to the fixture's pointer, not a copy of it, so the seam follows the
    // service when relaunch() swaps it and sees null while there is none. The pointer variable
    // must outlive the seam.
    explicit NotificationSeam(NotificationService *const &service) : m_service(service) {}
    bool schedules = false;

    // The body awaits nothing and QCoro starts a task at once, so the scheduling is finished when
    // this call returns.
    QCoro::Task<> scheduleConfiguredNotifications() override
    {
        if (schedules && m_service) m_service->scheduleConfiguredNotifications();
        co_return;
    }

private:
    NotificationService *const &m_service;
};

// Filtering and scheduling of the configured notifications, with a set clock,
// on a scheduler whose desktop client talks to the test's session bus.
class TstNotificationService : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<test::PrivateSessionBus> m_bus;
    int m_run = 0;
    NotificationService *m_service = nullptr;
    std::optional<NotificationSeam> m_seam;

    std::shared_ptr<Preferences> prefs() { return locator().get<Preferences>(); }
    // A missing key reads as empty text. The records map an id to true for a delayed notification
    // and to false for an immediate one that was shown.
    QString records() { return prefs()->getString(prefkey::storedNotifications).value_or(QString()); }
    void setList(const QJsonArray &list) { appConfig().remoteConfig.insert(QStringLiteral("notification_list"), compact(list)); }
    void launchedAgo(qint64 seconds) { prefs()->setString(prefkey::appLaunchTime, launchTimeText(fixedNow.addSecs(-seconds))); }

    // Seconds from now to each pending notification, earliest first.
    QList<qint64> pendingIn()
    {
        QList<qint64> seconds;
        for (const auto &notification : m_service->scheduler()->pending()) seconds.append(fixedNow.secsTo(notification.due));
        return seconds;
    }

public:
    TstNotificationService()
    {
        // Set in the constructor, ahead of the test functions, so that date texts without a zone
        // are read as UTC+8. fixedNow is built even earlier, but it names UTC itself and does not
        // depend on the zone.
        qputenv("TZ", "Asia/Shanghai");
        qputenv("ZATRA_TIME_SCALE", "0.1");
    }

    // A launch of the app: a new service on the test's bus.
    void relaunch()
    {
        // On the call from init() the pointer is null and delete does nothing. The preferences
        // stay registered, which lets records and launch time pass from one launch to the next.
        delete m_service;
        const platform::NotificationSender sender{QStringLiteral("Zatra"), QString(), QStringLiteral("zatra")};
        m_service =
            new NotificationService(new platform::NotificationScheduler(new platform::DesktopNotifications(sender), &AppClock::now));
        QVERIFY(m_service->initialise());
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_bus = std::make_unique<test::PrivateSessionBus>();
        QVERIFY(m_bus->started());
    }

    void init()
    {
        test::resetAppState();
        m_seam.emplace(m_service).userType = QStringLiteral("guest");
        // init() runs for each data row too, so a row gets a file of its own and records or a
        // launch time from one row cannot reach the next.
        locator().registerSingleton<Preferences>(
            std::make_shared<Preferences>(m_dir.filePath(QStringLiteral("prefs-%1.json").arg(++m_run))));
        locator().registerSingleton<AnalyticsService>(test::await(AnalyticsService::create()));
        AppClock::setFixedNow(fixedNow);
        relaunch();
    }

    void cleanup()
    {
        // The seam refers to m_service, so it ends first. The pointer is set to null because the
        // next relaunch() deletes whatever it holds.
        m_seam.reset();
        delete m_service;
        m_service = nullptr;
        AppClock::setFixedNow(std::nullopt);
    }

    // An app that quits before an immediate one is shown shows it at its next
    // launch; once the desktop has shown it, no launch shows it again.
    void immediateIsRecordedOnceShown()
    {
        launchedAgo(120);
        setList(QJsonArray{QJsonObject{{"id", "5"}, {"title", "Five"}}});
        m_service->scheduleConfiguredNotifications();
        QCOMPARE(pendingIn(), QList<qint64>{5});
        QCOMPARE(parsed(records()), QJsonObject());

        // Nothing was recorded, so the new service takes the entry as new: pending again and
        // logged a second time, one "5 Five" for each launch. The repeated call in the same launch
        // adds neither.
        relaunch();
        m_service->scheduleConfiguredNotifications();
        QCOMPARE(pendingIn(), QList<qint64>{5});
        // Another configuration in the same run schedules it no second time.
        m_service->scheduleConfiguredNotifications();
        QCOMPARE(eventsNamed(QStringLiteral("notification_show")), (QStringList{"5 Five", "5 Five"}));
        Q_EMIT m_service->scheduler()->shown(5); // the desktop took it
        QCOMPARE(parsed(records()), (QJsonObject{{"5", false}}));

        relaunch();
        m_service->scheduleConfiguredNotifications();
        QVERIFY(m_service->scheduler()->pending().isEmpty());
    }

    // item is one entry of the list, stored the records before the filter runs, kept whether the
    // entry comes through and recordsAfter what the records hold then. In these rows the filter
    // changes them in two cases: a delayed entry is written as true, a removed one is deleted.
    void filterKeepsRecordsAndSkips_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("userType");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("recordsAfter");

        const QString none = QStringLiteral("{}");
        const auto row = [&](const char *name, const QString &item, const QString &stored, bool kept, const QString &after,
                             const char *user = "guest") {
            QTest::newRow(name) << item << stored << QString::fromUtf8(user) << kept << after;
        };
        // An immediate one is recorded only once shown (immediateIsRecordedOnceShown).
        row("plain immediate", J("{'id':'42','title':'t'}"), none, true, "{}");
        row("plain delayed", J("{'id':'42','delay_time':'1'}"), none, true, J("{'42':true}"));
        row("disabled true", J("{'id':'42','disabled':'true'}"), none, false, "{}");
        row("disabled flag", J("{'id':'42','disabled':true}"), none, false, "{}");
        row("disabled 1", J("{'id':'42','disabled':1}"), none, false, "{}");
        row("disabled ON", J("{'id':'42','disabled':'ON'}"), J("{'42':true}"), false, J("{'42':true}"));
        row("disabled false", J("{'id':'42','disabled':'false'}"), none, true, "{}");
        // "remove" drops the entry like the other values and also deletes its record. 7 is not in
        // the list and keeps its record.
        row("remove deletes the record", J("{'id':'42','disabled':'remove'}"), J("{'42':false,'7':true}"), false, J("{'7':true}"));
        row("min version newer", J("{'id':'42','min_version':'99.0.0'}"), none, false, "{}");
        row("min version older", J("{'id':'42','min_version':'0.0.1'}"), none, true, "{}");
        row("max version older", J("{'id':'42','max_version':'0.0.1'}"), none, false, "{}");
        row("max version as a number", J("{'id':'42','max_version':99}"), none, true, "{}");
        // An immediate entry with a record is not shown again, while a delayed one with a record
        // passes, so it can be scheduled afresh from a new launch time.
        row("immediate already recorded", J("{'id':'42'}"), J("{'42':false}"), false, J("{'42':false}"));
        row("delayed again", J("{'id':'42','delay_time':'1'}"), J("{'42':true}"), true, J("{'42':true}"));
        row("include one tag fits", J("{'id':'1','include':'guest'}"), none, true, "{}");
        row("include one tag does not fit", J("{'id':'1','include':'guest'}"), none, false, "{}", "vip");
        // One matching tag is enough: a guest is no vip, but macos fits here, so the entry is
        // dropped. In the next row the same tag lets a vip in.
        row("exclude macos", J("{'id':'1','exclude':['vip','macos']}"), none, false, "{}");
        row("include macos", J("{'id':'1','include':['macos']}"), none, true, "{}", "vip");
        // 2026-03-01 12:00 UTC is 20:00 here.
        row("start seconds past", J("{'id':'1','start_time':1772000000}"), none, true, "{}");
        // 1772000000 is 2026-02-25 06:13:20 UTC, days before the fixed now. With 000 added the
        // number is still read as seconds and lands far in the future, so that start has not come.
        row("start seconds as text", J("{'id':'1','start_time':'1772000000'}"), none, true, "{}");
        row("start milliseconds are seconds far ahead", J("{'id':'1','start_time':1772000000000}"), none, false, "{}");
        // Without a zone the text is local time: 19:30 is 11:30 UTC, half an hour before now, and
        // 20:30 is 12:30 UTC, half an hour after. Read as UTC, both would lie ahead.
        row("start local text past", J("{'id':'1','start_time':'2026-03-01 19:30:00'}"), none, true, "{}");
        row("start local text ahead", J("{'id':'1','start_time':'2026-03-01 20:30:00'}"), none, false, "{}");
        row("start with a zone past", J("{'id':'1','start_time':'2026-03-01T11:30:00Z'}"), none, true, "{}");
        // 13:30 at +01:00 is 12:30 UTC, still ahead. Taken as local time it would be 05:30 UTC and
        // already past.
        row("start with a zone ahead", J("{'id':'1','start_time':'2026-03-01T13:30:00+01:00'}"), none, false, "{}");
        // A start or end that cannot be read drops the entry instead of counting as no limit.
        row("start garbage", J("{'id':'1','start_time':'soon'}"), none, false, "{}");
        row("end seconds past", J("{'id':'1','end_time':1772000000}"), none, false, "{}");
        row("end local text ahead", J("{'id':'1','end_time':'2026-03-01 20:30:00'}"), none, true, "{}");
        row("end local text past", J("{'id':'1','end_time':'2026-03-01 19:30:00'}"), none, false, "{}");
        row("end garbage", J("{'id':'1','end_time':'later'}"), none, false, "{}");
        row("id as a number", J("{'id':42}"), none, true, "{}");
        row("id beyond 32 bits stays as it is", J("{'id':'4294967296'}"), none, true, "{}");
        row("unreadable records count as none", J("{'id':'42'}"), QStringLiteral("[1,2"), true, "{}");
    }

    void filterKeepsRecordsAndSkips()
    {
        QFETCH(QString, item);
        QFETCH(QString, stored);
        QFETCH(QString, userType);
        QFETCH(bool, kept);
        QFETCH(QString, recordsAfter);
        m_seam->userType = userType;
        prefs()->setString(prefkey::storedNotifications, stored);
        const QList<FilteredNotification> entries = filterConfiguredNotifications(QLatin1Char('[') + item + QLatin1Char(']'), fixedNow);
        QCOMPARE(entries.size(), kept ? 1 : 0);
        QCOMPARE(parsed(records()), parsed(recordsAfter));
    }

    void notificationIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<qint64>("expected"); // -1: numericIdOf below 2^31
        QTest::newRow("whole number") << "42" << qint64(42);
        QTest::newRow("negative") << "-3" << qint64(-3);
        QTest::newRow("text") << "promo-1" << qint64(-1);
        QTest::newRow("beyond 32 bits") << "4294967296" << qint64(4294967296);
    }

    void notificationIds()
    {
        QFETCH(QString, id);
        QFETCH(qint64, expected);
        const qint64 computed = notificationIdOf(id);
        // -1 marks a row without a fixed number, but -3 is a real expectation, so the sign in the
        // id is checked too: "-3" is compared directly, while "promo-1" goes on to numericIdOf().
        if (expected >= 0 || id.startsWith(QLatin1Char('-'))) {
            QCOMPARE(computed, expected);
            return;
        }
        QCOMPARE(computed, numericIdOf(id, qint64(1) << 31));
        QVERIFY(computed >= 0 && computed < (qint64(1) << 31));
    }

    // A delay_time that is no number leaves delayTime empty without dropping the entry, and a
    // missing unit becomes "days". The unit keeps its spelling here, capital H included.
    void delayedEntryFields()
    {
        const auto entries = filterConfiguredNotifications(
            J("[{'id':'a','title':'T','payload':'B','url':'#faq','delay_time':'x'},{'id':'b','delay_time':'3','delay_unit':'H'}]"),
            fixedNow);
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0].delayTime, std::nullopt);
        QCOMPARE(entries[0].delayUnit, QStringLiteral("days"));
        QCOMPARE(entries[0].url, std::optional<QString>(QStringLiteral("#faq")));
        QCOMPARE(entries[1].delayTime, std::optional<qint64>(3));
        QCOMPARE(entries[1].delayUnit, QStringLiteral("H"));
    }

    // One bad item empties the whole result, so a good neighbour is lost as well: in
    // [{'id':'1'},2] entry 1 is not scheduled either. delay_time has to be text; the number 3
    // counts as malformed.
    void malformedListsEmptyTheResultButStillCancel_data()
    {
        QTest::addColumn<QString>("list");
        QTest::newRow("no JSON") << "[{";
        QTest::newRow("no list") << J("{'id':'1'}");
        QTest::newRow("an item that is no object") << J("[{'id':'1'},2]");
        QTest::newRow("delay_time as the number 3") << J("[{'id':'1'},{'id':'2','delay_time':3}]");
        QTest::newRow("title as a number") << J("[{'id':'1','title':5}]");
        QTest::newRow("url as a list") << J("[{'id':'1','url':['#faq']}]");
        QTest::newRow("a start no date can hold") << J("[{'id':'1','start_time':'9000000000000000'}]");
    }

    // Starts from two pending notifications, 7 recorded as delayed and 8 as immediate. The
    // cancelling goes by the stored records, so it works although the new list yields nothing. The
    // records are compared as raw text and must stay as they were.
    void malformedListsEmptyTheResultButStillCancel()
    {
        QFETCH(QString, list);
        const QString stored = (J("{'7':true,'8':false}"));
        prefs()->setString(prefkey::storedNotifications, stored);
        QVERIFY(m_service->scheduleLocalNotification(7, QStringLiteral("old"), {}, fixedNow.addSecs(600), {}));
        QVERIFY(m_service->scheduleLocalNotification(8, QStringLiteral("old"), {}, fixedNow.addSecs(600), {}));
        appConfig().remoteConfig.insert(QStringLiteral("notification_list"), list);
        m_service->scheduleConfiguredNotifications();
        QCOMPARE(records(), stored);
        // The delayed one recorded true is cancelled; the immediate one stays.
        QCOMPARE(m_service->scheduler()->pending().size(), 1);
        QCOMPARE(m_service->scheduler()->pending().constFirst().id, 8);
        QVERIFY(eventsNamed(QStringLiteral("notification_show")).isEmpty());
    }

    // The expected offsets fit a first slot 35 s after the launch, but no sooner than 5 s from
    // now, and 5 s more for the next entry. Launched 10 s ago: 35 - 10 = 25, then 30. Launched 120
    // s ago: the slot is past, so 5, then 10. A missing or unreadable launch time counts as now.
    void immediateOffsetsFollowTheLaunchTime_data()
    {
        QTest::addColumn<QString>("launch"); // seconds ago, or a text
        QTest::addColumn<QList<qint64>>("offsets");
        QTest::newRow("10 s ago") << "10" << QList<qint64>{25, 30};
        QTest::newRow("2 min ago") << "120" << QList<qint64>{5, 10};
        QTest::newRow("unreadable") << "yesterday" << QList<qint64>{35, 40};
        QTest::newRow("missing") << "" << QList<qint64>{35, 40};
    }

    void immediateOffsetsFollowTheLaunchTime()
    {
        QFETCH(QString, launch);
        QFETCH(QList<qint64>, offsets);
        bool seconds = false;
        const qint64 ago = launch.toLongLong(&seconds);
        if (seconds) launchedAgo(ago);
        else if (!launch.isEmpty()) prefs()->setString(prefkey::appLaunchTime, launch);
        setList(QJsonArray{QJsonObject{{"id", "1"}, {"title", "One"}}, QJsonObject{{"id", "2"}, {"title", "Two"}}});
        m_service->scheduleConfiguredNotifications();
        QCOMPARE(pendingIn(), offsets);
        // Immediate entries are logged when they are scheduled, not when they are shown.
        QCOMPARE(eventsNamed(QStringLiteral("notification_show")), (QStringList{"1 One", "2 Two"}));
    }

    // fromLaunch counts from the launch, which the test puts 60 s back, so 3 H is expected 10800 -
    // 60 = 10740 s from now. A delay that is no number, with no unit, becomes 7 days. 30 s after
    // the launch is 30 s ago, so that entry is dropped, as is a count of days too large for a
    // date.
    void delaysCountFromTheLaunch_data()
    {
        QTest::addColumn<QString>("delay");
        QTest::addColumn<QString>("unit");      // empty: none
        QTest::addColumn<qint64>("fromLaunch"); // -1: dropped
        QTest::newRow("3 H") << "3"
                             << "H" << qint64(3 * 3600);
        QTest::newRow("no number, no unit") << "x"
                                            << "" << qint64(7 * 86400);
        QTest::newRow("2 minutes") << "2"
                                   << "minutes" << qint64(120);
        QTest::newRow("90 sec") << "90"
                                << "sec" << qint64(90);
        QTest::newRow("unknown unit is days") << "1"
                                              << "fortnight" << qint64(86400);
        QTest::newRow("already past") << "30"
                                      << "s" << qint64(-1);
        QTest::newRow("beyond any date") << "9223372036854775807"
                                         << "d" << qint64(-1);
    }

    void delaysCountFromTheLaunch()
    {
        QFETCH(QString, delay);
        QFETCH(QString, unit);
        QFETCH(qint64, fromLaunch);
        launchedAgo(60);
        QJsonObject item{{"id", "9"}, {"title", "Later"}, {"delay_time", delay}};
        if (!unit.isEmpty()) item.insert(QStringLiteral("delay_unit"), unit);
        setList(QJsonArray{item});
        m_service->scheduleConfiguredNotifications();
        QCOMPARE(pendingIn(), fromLaunch < 0 ? QList<qint64>{} : QList<qint64>{fromLaunch - 60});
        QVERIFY(eventsNamed(QStringLiteral("notification_show")).isEmpty());
    }

    // No launch time is stored, so the slots are 35 and 40 s. 4294967296 is 2^32, one more than 32
    // bits can hold, and is refused: it leaves no pending entry and no event, yet uses up the 35 s
    // slot.
    void refusedIdIsSkippedAndTheRestGoOn()
    {
        setList(QJsonArray{QJsonObject{{"id", "4294967296"}, {"title", "Big"}}, QJsonObject{{"id", "3"}, {"title", "Three"}}});
        m_service->scheduleConfiguredNotifications();
        // The refused one still advanced the offset.
        QCOMPARE(pendingIn(), QList<qint64>{40});
        QCOMPARE(eventsNamed(QStringLiteral("notification_show")), QStringList{"3 Three"});
    }

    // containsKey() tells missing records from empty ones, so both halves check that nothing was
    // written at all. The second service is built without initialise(); even with a list present
    // the call schedules and records nothing.
    void nothingWithoutAListOrBeforeSetUp()
    {
        m_service->scheduleConfiguredNotifications();
        QVERIFY(!prefs()->containsKey(prefkey::storedNotifications));

        delete m_service;
        const platform::NotificationSender sender{QStringLiteral("Zatra"), QString(), QStringLiteral("zatra")};
        m_service = new NotificationService(new platform::NotificationScheduler(new platform::DesktopNotifications(sender)));
        QVERIFY(!m_service->notificationsEnabled());
        setList(QJsonArray{QJsonObject{{"id", "1"}}});
        m_service->scheduleConfiguredNotifications();
        QVERIFY(m_service->scheduler()->pending().isEmpty());
        QVERIFY(!prefs()->containsKey(prefkey::storedNotifications));
    }

    // Through the configuration's own caller, twice: the immediate one is
    // scheduled once, the delayed one cancelled and scheduled again from the
    // launch time of the second run.
    void eachAppliedConfigurationSchedulesInOrder()
    {
        m_seam->schedules = true;
        const QJsonArray list{QJsonObject{{"id", "welcome"}, {"title", "Welcome"}, {"url", "#faq"}},
                              QJsonObject{{"id", "later"}, {"title", "Later"}, {"delay_time", "1"}, {"delay_unit", "minute"}}};
        launchedAgo(0);
        applyServerConfig(answerWithList(list));
        QCOMPARE(pendingIn(), (QList<qint64>{35, 60}));

        // The launch now lies 10 s ahead, so the delayed one moves to 10 + 60 = 70 s while the
        // pending immediate one keeps its 35 s. Applying the same answer once more changes neither
        // and leaves no duplicates.
        launchedAgo(-10);
        applyServerConfig(answerWithList(list));
        applyServerConfig(answerWithList(list));
        QCOMPARE(pendingIn(), (QList<qint64>{35, 70}));
        QCOMPARE(eventsNamed(QStringLiteral("notification_show")), QStringList{QString::number(notificationIdOf("welcome")) + " Welcome"});
        // Nothing showed the immediate one yet: only the delayed one is recorded.
        QCOMPARE(parsed(records()), (QJsonObject{{QString::number(notificationIdOf("later")), true}}));
    }
};

ZATRA_TEST_MAIN(TstNotificationService)
#include "tst_notification_service.moc"
