/*
 * Drives the devices page on a test rig with a local server and checks what it shows, which
 * requests it sends and which analytics events it records. A test opens the page in one of two
 * ways: through openWithLogin(), which hands over a device list and a callback so that nothing has
 * to be fetched, or by the bare route, where the page refreshes the signed-in user or asks a
 * visitor for an account. Tests that act on a row click its button, then compare the page's list,
 * its widgets and the server's record. The helpers look the page up afresh at each call, so they
 * work only while it is the top page.
 */
#include "account/account_page_arguments.h"
#include "account/account_service.h"
#include "account/devices_page.h"
#include "account/guest_dialogs.h"
#include "app/app_root.h"
#include "core/app/app_context.h"
#include "core/app/async.h"
#include "core/l10n/locale_service.h"
#include "core/l10n/translated.h"
#include "routes/route_names.h"
#include "support/app_root_fixture.h"
#include "support/page_rig.h"
#include "support/test_main.h"
#include "support/top_modal.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"
#include "ui/progress_ring.h"

#include <QJsonDocument>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSysInfo>

using namespace zatra;
using namespace std::chrono_literals;
using zatra::test::fieldOf;
using zatra::test::pageNames;

namespace {

const char tokenDelete[] = "/api/app/user/token/delete";
// init() writes this id into the app context and entryOf() puts it in for "$self", so a table row
// becomes the current device by that match alone.
const QString thisDevice = QStringLiteral("this-device-id");

// Turns a table's JSON into the map the page takes. The placeholder is replaced before parsing, so
// {"device":"$self"} is read as {"device":"this-device-id"}. Numbers stay numbers, which the row
// with "device":7 relies on. Text that does not parse gives an empty map and no error.
QVariantMap entryOf(const QString &json)
{
    QString text = json;
    text.replace(QStringLiteral("$self"), thisDevice);
    return QJsonDocument::fromJson(text.toUtf8()).object().toVariantMap();
}

} // namespace

// The devices page on a shown app root with the real account service against
// the devserver over TLS, in Shanghai time, so a UTC/local mix-up shows.
class TstDevicesPage : public QObject {
    Q_OBJECT
public:
    // Set in the constructor, so before init() starts the first rig. The expected times are eight
    // hours ahead of UTC.
    TstDevicesPage() { qputenv("TZ", "Asia/Shanghai"); }

private:
    // Built anew for each table row too, since Qt Test runs init() and cleanup() around every row.
    std::unique_ptr<test::PageRig> m_rig;

    Navigator *navigator() const { return m_rig->navigator(); }
    // Null when another page is on top, and the helpers below use it unchecked. An open popup is a
    // modal and not a page, so the page is still found underneath it.
    DevicesPage *page() const { return qobject_cast<DevicesPage *>(navigator()->topPage()); }
    // Tests read at(0) and at(1) as the first and second row, which holds as long as the page
    // creates its rows in list order. A row being released shows a ring in place of its button, so
    // the count drops by one.
    QList<QPushButton *> unbindButtons() const { return page()->findChildren<QPushButton *>(QStringLiteral("unbindButton")); }
    int rings() const { return int(page()->findChildren<ProgressRing *>(QStringLiteral("unbindRing")).size()); }
    // The type tells the two ways in apart: "max reached" with a login callback, "user action" for
    // a signed-in user.
    QStringList deviceEvents() const { return m_rig->eventParameters(QStringLiteral("device_unbind"), QStringLiteral("type")); }
    // isVisibleTo() asks whether the bar would show if the page did, so the answer does not depend
    // on the window. The bar has to exist even while hidden, as the pointer is not checked.
    bool progressShown() const { return page()->findChild<QProgressBar *>(QStringLiteral("devicesProgress"))->isVisibleTo(page()); }

    // The page of the sign-in's full device list; calls holds the ids its callback got.
    DevicesPage *openWithLogin(const QList<QVariantMap> &tokens, QStringList *calls)
    {
        // The outer lambda is a plain function: it appends at once and returns a task that has
        // already ended. The inner coroutine captures nothing, so it does not depend on its
        // closure, which is destroyed with the statement. The list belongs to the calling test, so
        // no unbind may start after that test returns.
        DevicesLoginCallback login{[calls](std::optional<QString> tid) -> QCoro::Task<> {
            calls->append(tid.value_or(QStringLiteral("<none>")));
            return []() -> QCoro::Task<> { co_return; }();
        }};
        const QVariantMap extra{{QStringLiteral("tokens"), QVariant::fromValue(tokens)},
                                {QStringLiteral("login"), QVariant::fromValue(login)}};
        // The result of open() is not looked at: if the page did not come up, page() is null and
        // the caller's check fails.
        m_rig->open(route_names::unbind, extra);
        return page();
    }

private Q_SLOTS:
    void init()
    {
        m_rig = std::make_unique<test::PageRig>(test::RigPages::account);
        QString error;
        QVERIFY2(m_rig->start(&error), qPrintable(error));
        // Set after start(), so nothing done there can overwrite it, and before any page is
        // opened.
        appContext().deviceId = thisDevice;
    }

    void cleanup() { m_rig.reset(); }

    void anEntryAsARow_data()
    {
        // The lines follow the labels of a row: name, model, system, last use. An empty string
        // means a label that is there but blank.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QStringList>("lines"); // "last_used: X" stands for the translated line with X
        QTest::addColumn<QString>("action");    // "current" or "unbind"
        QTest::newRow("the current device, UTC shown in local time")
            << R"({"id":1,"device":"$self","device_name":"Work Mac","device_model":"MacBookPro18,3","platform":"macos",)"
               R"("device_os_version":"14.2","last_used":"2026-03-01 00:00:00"})"
            << QStringList{"Work Mac", "MacBookPro18,3", "{this system}", "last_used: 2026/03/01 08:00"} << "current";
        QTest::newRow("nothing known") << R"({"id":2})" << QStringList{"{unknown_device}", "", "", "{unavailable}"} << "unbind";
        // A numeric name is shown as its digits. A system without a version keeps the space after
        // its name, hence "iOS ". 12:30 UTC plus eight hours is 20:30.
        QTest::newRow("numbers, no version")
            << R"({"id":3,"device":7,"device_name":42,"platform":"ios","last_used":"2026-03-01T12:30:00Z"})"
            << QStringList{"42", "", "iOS ", "last_used: 2026/03/01 20:30"} << "unbind";
        QTest::newRow("unreadable time") << R"({"id":4,"device_name":"Old","last_used":"yesterday"})"
                                         << QStringList{"Old", "", "", "{unavailable}"} << "unbind";
        // The limit goes by the local year: 15:59 UTC is 23:59 on 31 December 1999 in Shanghai, so
        // the time counts as unavailable.
        QTest::newRow("1999 in local time") << R"({"id":5,"device_name":"Old","last_used":"1999-12-31 15:59:00"})"
                                            << QStringList{"Old", "", "", "{unavailable}"} << "unbind";
        // One minute later it is midnight of 1 January 2000 in Shanghai and the time is shown. A
        // check on the UTC year would refuse this row as well.
        QTest::newRow("2000 in local time, 1999 in UTC") << R"({"id":6,"device_name":"New","last_used":"1999-12-31 16:00:00"})"
                                                         << QStringList{"New", "", "", "last_used: 2000/01/01 00:00"} << "unbind";
    }

    // Placeholders are resolved here and not in the data function, which Qt Test runs before
    // init() has started the rig and its translations.
    void anEntryAsARow()
    {
        QFETCH(QString, entry);
        QFETCH(QStringList, lines);
        QFETCH(QString, action);
        QStringList calls;
        QVERIFY(openWithLogin({entryOf(entry)}, &calls));
        QStringList expected;
        for (const QString &line : lines) {
            // Cuts the 11 characters of "last_used: " and hands the rest to the translation, so
            // the whole sentence is compared and not just the time.
            if (line.startsWith(QLatin1String("last_used: ")))
                expected.append(translated(QStringLiteral("device_last_used"), {{QStringLiteral("last_used"), line.mid(11)}}));
            else if (line == QLatin1String("{unavailable}")) expected.append(translated(QStringLiteral("device_last_used_unavailable")));
            else if (line == QLatin1String("{unknown_device}")) expected.append(translated(QStringLiteral("unknown_device")));
            // This computer by its own system, not by the platform word the service holds.
            else if (line == QLatin1String("{this system}")) expected.append(QSysInfo::prettyProductName());
            else expected.append(line);
        }
        const QWidget *cell = page()->findChild<QWidget *>(QStringLiteral("deviceCell"));
        QVERIFY(cell);
        QStringList shown;
        // Compared as one list, so an extra label or a changed order fails too. The mark of the
        // current device has to lie outside this cell, or it would be a fifth text.
        for (const QLabel *label : cell->findChildren<QLabel *>()) shown.append(label->text());
        QCOMPARE(shown, expected);
        QCOMPARE(page()->findChildren<QLabel *>(QStringLiteral("currentDevice")).size(), action == QLatin1String("current") ? 1 : 0);
        // This device can be released too.
        QCOMPARE(unbindButtons().size(), 1);
    }

    // From the sign-in's device limit: the extra's list, never fetched; an
    // unbind hands its id to the callback and keeps its ring; none while busy.
    void withALoginCallback()
    {
        QStringList calls;
        QVERIFY(openWithLogin({entryOf(R"({"id":1001})"), entryOf(R"({"id":1002})")}, &calls));
        const QLabel *limit = page()->findChild<QLabel *>(QStringLiteral("deviceLimitMessage"));
        QVERIFY(limit && limit->isVisible());
        QCOMPARE(limit->text(), translated(QStringLiteral("device_limit_release_one")));
        QVERIFY(!limit->text().isEmpty());
        // The test holds the busy claim itself, as another account request would. A click must
        // then leave no call, no ring and no event.
        QVERIFY(m_rig->account().claimBusy());
        QTest::mouseClick(unbindButtons().at(1), Qt::LeftButton);
        // Runs whatever the click may have queued, so that the empty results below do not merely
        // come too early.
        QCoreApplication::processEvents();
        QCOMPARE(calls, QStringList());
        QCOMPARE(rings(), 0);
        QCOMPARE(deviceEvents(), QStringList());

        m_rig->account().releaseBusy();
        QTest::mouseClick(unbindButtons().at(1), Qt::LeftButton);
        // Compared without a wait, because the callback is called within the click.
        QCOMPARE(calls, QStringList{"1002"});
        // The callback's task has ended by now, so the ring is not tied to it.
        QTRY_COMPARE(rings(), 1);
        QCOMPARE(unbindButtons().size(), 1);
        QCOMPARE(deviceEvents(), QStringList{"max reached"});
        QCOMPARE(m_rig->commands("status").size(), size_t(0));
    }

    // Rows are told apart by their place, not by their "id": a repeated id
    // rings only the row tapped; a row without one shows the failure and
    // changes nothing.
    void rowsAreKeyedByPlace_data()
    {
        // In each row of the table the second entry's button is tapped; "calls" lists the ids the
        // callback must have got by then.
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("the same id twice") << R"({"id":7,"device_name":"A"})"
                                           << R"({"id":7,"device_name":"B"})" << QStringList{"7"};
        QTest::newRow("no id, then one") << R"({"device_name":"A"})"
                                         << R"({"id":8,"device_name":"B"})" << QStringList{"8"};
        QTest::newRow("neither has an id") << R"({"device_name":"A"})"
                                           << R"({"device_name":"B"})" << QStringList();
    }
    void rowsAreKeyedByPlace()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QStringList, calls);
        QStringList got;
        QVERIFY(openWithLogin({entryOf(first), entryOf(second)}, &got));
        QTest::mouseClick(unbindButtons().at(1), Qt::LeftButton);
        QCOMPARE(got, calls);
        // With id 7 in both rows, a lookup by id would mark this first row as well. The flag is
        // read without a wait, since it is set during the click.
        QCOMPARE(page()->devices().at(0).value(QStringLiteral("loading")).toBool(), false);
        QCOMPARE(page()->devices().at(1).value(QStringLiteral("loading")).toBool(), !calls.isEmpty());
        if (calls.isEmpty()) {
            auto *popup = test::waitForTopModal<PopupDialog>(navigator());
            QVERIFY(popup);
            QCOMPARE(popup->objectName(), QStringLiteral("devicesError"));
            QCOMPARE(rings(), 0);
        } else {
            QTRY_COMPARE(rings(), 1);
        }
        QCOMPARE(unbindButtons().size(), calls.isEmpty() ? 2 : 1);
    }

    // Opened from the settings: the refreshed user's devices; an unbind
    // revokes that device's token.
    void signedInFetchesAndRevokes()
    {
        QVERIFY(m_rig->signInAs(QStringLiteral("demo-signed-in")));
        // Drops the requests of the sign-in, so the one status counted below is the page's own.
        m_rig->server().clearRequests();
        QVERIFY(m_rig->open(route_names::unbind));
        QTRY_COMPARE(page()->devices().size(), 2);
        QCOMPARE(page()->titleLabel()->text(), localeServiceOf().translate(QStringLiteral("device_unbind_title")));
        QVERIFY(!page()->titleLabel()->text().isEmpty());
        const auto statuses = m_rig->commands("status");
        QCOMPARE(statuses.size(), size_t(1));
        QCOMPARE(fieldOf(statuses[0], "devices"), std::string("1"));
        QTRY_VERIFY(!progressShown());
        QVERIFY(!page()->findChild<QLabel *>(QStringLiteral("deviceLimitMessage")));

        QTest::mouseClick(unbindButtons().at(1), Qt::LeftButton);
        QTRY_COMPARE(page()->devices().size(), 1);
        const auto revocations = m_rig->server().requestsTo(tokenDelete);
        QCOMPARE(revocations.size(), size_t(1));
        // "tid" names the device to release, while "token" is that of the session asking for it.
        QCOMPARE(fieldOf(revocations[0], "tid"), std::string("1002"));
        QCOMPARE(fieldOf(revocations[0], "token"), std::string("demo-signed-in"));
        QCOMPARE(deviceEvents(), QStringList{"user action"});
        // Still the one refresh from the opening: the row left the list the page holds, with no
        // second fetch.
        QCOMPARE(m_rig->commands("status").size(), size_t(1));
        QVERIFY(!page()->findChild<QLabel *>(QStringLiteral("devicesEmpty")));

        // The list emptied says so.
        QTest::mouseClick(unbindButtons().at(0), Qt::LeftButton);
        QTRY_COMPARE(page()->devices().size(), 0);
        QTRY_VERIFY(page()->findChild<QLabel *>(QStringLiteral("devicesEmpty")));
        QCOMPARE(page()->findChild<QLabel *>(QStringLiteral("devicesEmpty"))->text(), translated(QStringLiteral("empty_content")));
    }

    // Releasing this device is signing out, which revokes its own token.
    void releasingThisDeviceSignsOut()
    {
        // Replaces the id from init() with one that the demo account lists. It has to be in place
        // before the page compares its rows with it.
        appContext().deviceId = QStringLiteral("demo-device-1001");
        QVERIFY(m_rig->signInAs(QStringLiteral("demo-signed-in")));
        QVERIFY(m_rig->open(route_names::unbind));
        QTRY_COMPARE(unbindButtons().size(), 2);
        const QLabel *current = page()->findChild<QLabel *>(QStringLiteral("currentDevice"));
        QVERIFY(current);
        // Found through the parent it shares with the mark, so the test does not depend on which
        // row this device is in.
        auto *release = current->parentWidget()->findChild<QPushButton *>(QStringLiteral("unbindButton"));
        QVERIFY(release);
        m_rig->server().clearRequests();
        QTest::mouseClick(release, Qt::LeftButton);
        // The local sign-out and the server's record of the revocation are waited for one by one,
        // as they need not come together.
        QTRY_VERIFY(!isSignedIn(m_rig->account()));
        QTRY_COMPARE(m_rig->server().requestsTo(tokenDelete).size(), size_t(1));
        const auto revocation = m_rig->server().requestsTo(tokenDelete).front();
        QCOMPARE(fieldOf(revocation, "tid"), std::string("1001"));
        QCOMPARE(fieldOf(revocation, "token"), std::string("demo-signed-in"));
        QCOMPARE(deviceEvents(), QStringList{"user action"});
    }

    // Another account request holds the service: the refresh waits for its end.
    void aRefreshHeldWhileBusy()
    {
        QVERIFY(m_rig->signInAs(QStringLiteral("demo-signed-in")));
        m_rig->server().clearRequests();
        // Claimed before the page opens, so its very first refresh already meets a busy service.
        QVERIFY(m_rig->account().claimBusy());
        QVERIFY(m_rig->open(route_names::unbind));
        // Three of the page's retries of a held refresh.
        test::expectNothingFor(3 * DevicesPage::heldRefreshMs, "a status refresh while the service is busy");
        QCOMPARE(m_rig->commands("status").size(), size_t(0));
        QVERIFY(progressShown());
        m_rig->account().releaseBusy();
        QTRY_COMPARE(page()->devices().size(), 2);
        // One request in the end, however often the page tried: a held attempt sends nothing.
        QCOMPARE(m_rig->commands("status").size(), size_t(1));
    }

    void aRefreshErrorShowsItsMessageAndLeaves()
    {
        QVERIFY(m_rig->signInAs(QStringLiteral("demo-signed-in")));
        // Other commands share this path, so the script names the one it is for.
        m_rig->script("/light/dispatch/v2", QStringLiteral(R"({"status":"fail","reason":"banned","user":{"uid":"10001"}})"), "status");
        QVERIFY(m_rig->open(route_names::unbind));
        auto *popup = test::waitForTopModal<PopupDialog>(navigator());
        QVERIFY(popup);
        QCOMPARE(popup->paragraphs(), QStringList{"banned"});
        // The page stays under the popup and is left only when the popup is dismissed.
        QCOMPARE(pageNames(navigator()).last(), QStringLiteral("DevicesPage"));
        QTest::mouseClick(popup->dismissButton(), Qt::LeftButton);
        QTRY_COMPARE(pageNames(navigator()), QStringList{"HomePage"});
    }

    // A failed unbind: the button comes back and the popup names the failure.
    void aFailedUnbind()
    {
        QVERIFY(m_rig->signInAs(QStringLiteral("demo-signed-in")));
        QVERIFY(m_rig->open(route_names::unbind));
        QTRY_COMPARE(unbindButtons().size(), 2);
        devserver::ScriptedAnswer failing;
        failing.status = 500;
        m_rig->server().script(tokenDelete, failing);
        QTest::mouseClick(unbindButtons().at(0), Qt::LeftButton);
        auto *popup = test::waitForTopModal<PopupDialog>(navigator());
        QVERIFY(popup);
        QCOMPARE(popup->objectName(), QStringLiteral("devicesError"));
        // The scripted 500 has no body and so no reason to quote; the popup is recognised by its
        // object name.
        QCOMPARE(popup->paragraphs(), QStringList());
        QTRY_COMPARE(unbindButtons().size(), 2);
        QCOMPARE(rings(), 0);
        QCOMPARE(page()->devices().size(), 2);
        QVERIFY(isSignedIn(m_rig->account()));
    }

    // A visitor: one account-required dialog however many notifications come;
    // its close icon leaves the page.
    void aVisitorIsAskedOnce()
    {
        QVERIFY(m_rig->open(route_names::unbind));
        auto *dialog = test::waitForTopModal<AccountRequiredDialog>(navigator());
        QVERIFY(dialog);
        // Sends the service's own signal, as a change of the account would, so the page reacts
        // three more times with its dialog already open.
        for (int i = 0; i < 3; ++i) Q_EMIT m_rig->account().changed();
        QCoreApplication::processEvents();
        QCOMPARE(navigator()->modalCount(), 1);
        QCOMPARE(m_rig->commands("status").size(), size_t(0));
        QVERIFY(dialog->closeButton());
        QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
        QTRY_COMPARE(pageNames(navigator()), QStringList{"HomePage"});
    }
};

// The .moc include that follows is needed because a Q_OBJECT class is declared in a .cpp file;
// without it the program does not link.
ZATRA_TEST_MAIN(TstDevicesPage)
#include "tst_devices_page.moc"
