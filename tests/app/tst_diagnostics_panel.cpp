/*
 * Opens the diagnostics panel over a service rig, works it through its fields, buttons and keys,
 * and reads the outcome from labels, dialogs, hostState() and the server's request log. init()
 * starts a fresh rig with preset preferences and host lists; a test then scripts its server
 * answers and state before it calls openPanel(). Widgets are found by object name. The panel
 * replaces its lists when it redraws, so rows are looked up again after a wait and not kept.
 * Dialogs are searched under the app root, not the panel, and can therefore be checked after the
 * panel is gone.
 */
#include "app/app_root.h"
#include "app/diagnostics_panel.h"
#include "connection/tunnel_service.h"
#include "core/app/app_context.h"
#include "core/app/service_locator.h"
#include "core/hosts/host_state.h"
#include "core/l10n/locale_service.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "support/app_root_fixture.h"
#include "support/page_rig.h"
#include "support/test_main.h"
#include "ui/loading_button.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>

using namespace zatra;
using engine::ChannelResult;

namespace {

// Stored as the app preference by init(), shown by the panel, and expected unchanged after a
// failed change.
const QString panelAppId = QStringLiteral("zatra_panel_test");
// Served by the rig's backup page; needleTest() expects them in this order.
const std::vector<std::string> panelBackupHosts{"https://backup-one.example", "https://backup-two.example"};

QStringList labelTexts(const QWidget *widget)
{
    QStringList texts;
    // The search goes through all levels below the widget and also takes labels that are not
    // shown.
    for (const QLabel *label : widget->findChildren<QLabel *>()) texts.append(label->text());
    return texts;
}

} // namespace

// The administrators' panel against the demo service over TLS (its host
// routes and a backup page), with the tunnel on a fake host channel.
class TstDiagnosticsPanel : public QObject {
    Q_OBJECT
public:
    // The 3-second refresh becomes 300 ms; a heartbeat's time-out stays 6 s, beyond a loaded machine's TLS.
    TstDiagnosticsPanel() { qputenv("ZATRA_TIME_SCALE", "0.1"); }

private:
    std::unique_ptr<test::ServiceRig> m_rig;
    // Turns null when the panel is deleted, so cleanup() can delete it again without harm after a
    // test that closed it itself.
    QPointer<DiagnosticsPanel> m_panel;

    AppRoot *root() const { return m_rig->root(); }

    devserver::Server &server() { return m_rig->server(); }
    QList<PopupDialog *> dialogs(const QString &name) const { return test::shownDialogs<PopupDialog>(root(), name); }
    DiagnosticsPanel *openPanel()
    {
        // Made without a parent, so the panel is a window of its own and has to be deleted by the
        // tests.
        m_panel = new DiagnosticsPanel;
        m_panel->resize(420, 1600);
        m_panel->show();
        return m_panel;
    }
    template<typename T = QWidget>
    T *part(const QString &name) const
    {
        // Null when no such child exists, which the tests also use to check that a list is absent.
        return m_panel->findChild<T *>(name);
    }
    // The host row of host in the list whose heading has that name.
    QWidget *rowOf(const QString &host) const
    {
        // Searches the whole panel and takes the first row whose "host" property is exactly this
        // address; null while no such row is drawn.
        for (QWidget *row : m_panel->findChildren<QWidget *>(QStringLiteral("hostRow")))
            if (row->property("host").toString() == host) return row;
        return nullptr;
    }

private Q_SLOTS:
    void init()
    {
        test::RigOptions options;
        options.preferences = QJsonObject{{prefkey::app, panelAppId}, {prefkey::privacyPolicyAgreed, true}};
        // emplace() creates the optional host routes, and the backup hosts are then set in them.
        options.hostRoutes.emplace().backupHosts = panelBackupHosts;
        options.settings = {{QStringLiteral("apiHosts"), QJsonArray{QStringLiteral("https://builtin.example")}},
                            {QStringLiteral("backupPages"), QJsonArray{QStringLiteral("https://pages.example/needle")}},
                            {QStringLiteral("channelHosts"), QJsonObject()}};
        m_rig = std::make_unique<test::ServiceRig>(options);
        QString error;
        QVERIFY2(m_rig->start(&error), qPrintable(error));
        // The answer is ready before any panel opens and asks for the version.
        m_rig->host().answer(QStringLiteral("get_tunnel_version"), ChannelResult::success(QStringLiteral("core-7.1")));
    }

    void cleanup()
    {
        // The panel goes before the rig whose root, server and client it uses. A null pointer here
        // is fine.
        delete m_panel.data();
        // The rig's teardown waits for the host tests and refreshes the panel
        // left running: each holds the client while it sends.
        m_rig.reset();
    }

    // The identity rows, the core version once the host answers, the lists
    // with their headings; no channel list with the channel table as built.
    void showsWhatTheInstallationKnows()
    {
        // Attribution and test result are set before the panel opens, so they are there when it
        // first reads them.
        appContext().attributionMap = {{QStringLiteral("ref"), QStringLiteral("friend")}};
        // The 12 is the duration that the row shows as "12ms".
        hostState().hostTestResults[m_rig->api().httpsBase()] = HostTestResult{QDateTime::currentDateTime(), 12, 1, 1};
        openPanel();
        const LocaleService &locale = localeServiceOf();
        // The version arrives from the host after the panel is up. Once it is there, a single copy
        // of the labels serves the checks that follow.
        QTRY_VERIFY(labelTexts(m_panel).contains(QStringLiteral("Core ==> core-7.1")));
        const QStringList texts = labelTexts(m_panel);
        QVERIFY(texts.contains(QStringLiteral("App ==> ") + panelAppId));
        QVERIFY(texts.contains(QStringLiteral("ref ==> friend")));
        QVERIFY(texts.contains(QStringLiteral("12ms")));
        QVERIFY(rowOf(QStringLiteral("https://builtin.example")));
        QVERIFY(rowOf(QStringLiteral("https://pages.example/needle")));
        QVERIFY(rowOf(m_rig->api().httpsBase()));
        QVERIFY(part(QStringLiteral("defaultDomainList")));
        QVERIFY(!part(QStringLiteral("channelDomainList")));
        QVERIFY(!texts.contains(locale.translate(QStringLiteral("domain_list_channel_default"))));
        // Both fields start out filled with the values in use: the rig's own address and the
        // stored app id.
        QCOMPARE(part<QLineEdit>(QStringLiteral("brainUrlField"))->text(), m_rig->api().httpsBase());
        QCOMPARE(part<QLineEdit>(QStringLiteral("brainAppField"))->text(), panelAppId);
    }

    void refreshTimer_data()
    {
        QTest::addColumn<bool>("stuckTest");
        QTest::newRow("no test running: one redraw, then it stops") << false;
        QTest::newRow("a test that never ended keeps it going") << true;
    }

    void refreshTimer()
    {
        QFETCH(bool, stuckTest);
        // Only the time is given, so the rest keeps its defaults and the entry counts as a test
        // still running. It has to be there before the panel opens, or the timer could stop first.
        if (stuckTest) hostState().hostTestResults[QStringLiteral("https://stuck.example")] = HostTestResult{QDateTime::currentDateTime()};
        openPanel();
        auto *timer = m_panel->findChild<QTimer *>(QStringLiteral("diagnosticsRefresh"));
        QVERIFY(timer);
        // The core version's redraw first.
        QTRY_VERIFY(labelTexts(m_panel).contains(QStringLiteral("Core ==> core-7.1")));
        if (!stuckTest) {
            QTRY_VERIFY(!timer->isActive());
            // The tick that stopped the timer queued its redraw, which a busy
            // machine may not have run yet: it runs before the window opens.
            QCoreApplication::sendPostedEvents(m_panel);
            // The pointer turns null as soon as a redraw destroys the lists, so a pointer still
            // set after the wait means that none happened.
            QPointer<QWidget> lists = part(QStringLiteral("diagnosticsLists"));
            // Longer than the refresh's tick: a running timer would have redrawn.
            zatra::test::expectNothingFor(7000, "a redraw after the timer stopped");
            QVERIFY2(lists, "redrawn after the timer stopped");
            return;
        }
        // Each round takes the current lists and waits until they are destroyed. Two rounds show
        // that the timer keeps repeating and did not fire just once.
        for (int tick = 0; tick < 2; ++tick) {
            QPointer<QWidget> lists = part(QStringLiteral("diagnosticsLists"));
            QTRY_VERIFY(!lists);
        }
        QVERIFY(timer->isActive());
        // The unfinished test is drawn as a ring in its result row.
        QVERIFY(part(QStringLiteral("hostResultRow"))->findChild<QWidget *>(QStringLiteral("hostRing")));
    }

    // Two quick presses run one heartbeat; a host that answers without
    // "mark" gives the failure dialog with "error_9500" and changes nothing.
    void aHostWithoutMarkChangesNothing()
    {
        const QString host = m_rig->api().httpsBase();
        devserver::ScriptedAnswer noMark;
        noMark.body = R"({"hello":1})";
        // Keeps the first heartbeat open while the second click arrives; with an instant answer
        // the two might simply run one after the other.
        noMark.delay = std::chrono::milliseconds(200);
        server().script("/light/link", noMark);
        // Remembered before the change is tried, to show afterwards that the failure left it
        // alone.
        const QString chosen = hostState().chosenHost;
        openPanel();
        // The blanks around the address must not matter: the request still reaches the server.
        part<QLineEdit>(QStringLiteral("brainUrlField"))->setText(QStringLiteral("  ") + host + QStringLiteral(" "));
        auto *button = part<LoadingButton>(QStringLiteral("brainChangeButton"));
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE(dialogs(QStringLiteral("diagnosticsErrorDialog")).size(), 1);
        QCOMPARE(server().requestsTo("/light/link").size(), size_t(1));
        const QStringList texts = labelTexts(dialogs(QStringLiteral("diagnosticsErrorDialog")).front());
        QVERIFY(texts.contains(localeServiceOf().translate(QStringLiteral("brain_change_failed_title"))));
        // The text is looked for inside the joined labels, since it may be only part of a longer
        // message.
        QVERIFY2(texts.join('|').contains(localeServiceOf().translate(QStringLiteral("error_9500"))), qPrintable(texts.join('|')));
        // The label is back only when the button has stopped loading, so the state below is read
        // after the attempt has ended.
        QTRY_VERIFY(button->showsLabel());
        QCOMPARE(hostState().chosenHost, chosen);
        QVERIFY(!locator().get<Preferences>()->getString(prefkey::host));
        QCOMPARE(AppContext::appId(), panelAppId);
    }

    // A row's test shows its ring at once and the result afterwards; a
    // failure names the host and its message; copy fills the clipboard.
    void hostRowsTestAndCopy()
    {
        // Added before the panel opens so that the address gets a row; its test is the one
        // expected to fail.
        hostState().workingHostList.append(QStringLiteral("http://not-https.example"));
        // Long enough for the ring to be seen.
        devserver::ScriptedAnswer slow;
        slow.body = R"({"mark":1})";
        slow.delay = std::chrono::milliseconds(500);
        server().script("/light/link", slow);
        openPanel();
        const QString host = m_rig->api().httpsBase();
        rowOf(host)->findChild<QToolButton *>(QStringLiteral("hostTest"))->click();
        // A redraw may have replaced the row or be about to, so each try looks it up again and
        // checks it for null. While the test runs the ring is shown, and afterwards the test
        // button is back.
        QTRY_VERIFY(rowOf(host) && rowOf(host)->findChild<QWidget *>(QStringLiteral("hostRing")));
        QTRY_VERIFY(rowOf(host) && rowOf(host)->findChild<QToolButton *>(QStringLiteral("hostTest")));
        // Status 1 is the result of a passed test, and a pass opens no dialog.
        QCOMPARE(hostState().hostTestResults.value(host).status, 1);
        QVERIFY(dialogs(QStringLiteral("diagnosticsErrorDialog")).isEmpty());

        rowOf(QStringLiteral("http://not-https.example"))->findChild<QToolButton *>(QStringLiteral("hostTest"))->click();
        QTRY_COMPARE(dialogs(QStringLiteral("diagnosticsErrorDialog")).size(), 1);
        QVERIFY(labelTexts(dialogs(QStringLiteral("diagnosticsErrorDialog")).front()).contains(QStringLiteral("http://not-https.example")));
        // Besides the dialog, the panel itself marks the failed host.
        QTRY_VERIFY(m_panel->findChild<QWidget *>(QStringLiteral("hostFailed")));

        rowOf(host)->findChild<QToolButton *>(QStringLiteral("hostCopy"))->click();
        QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Clipboard), host);
        QWidget *snack = nullptr;
        // The snack bar turns up later, so the pointer is assigned inside the wait and kept for
        // the check of its text.
        QVERIFY(test::waitUntil([&] { return (snack = root()->findChild<QWidget *>(QStringLiteral("snackBar"))) != nullptr; }));
        // The message is built with the same host as its "text" value, so the snack bar must name
        // the address that was copied.
        const QString expected = localeServiceOf().translate(QStringLiteral("clipboard_copied"), {{QStringLiteral("text"), host}});
        QVERIFY(labelTexts(snack).contains(expected));
    }

    void needleTest_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("hosts");
        // This path comes from the rig's host routes, the one of the other row from the answer
        // scripted in the test.
        QTest::newRow("a page with hosts") << QStringLiteral(
            "/backup/hosts") << QStringList{QString::fromStdString(panelBackupHosts[0]), QString::fromStdString(panelBackupHosts[1])};
        QTest::newRow("a page without hosts") << QStringLiteral("/backup/plain") << QStringList();
    }

    // The page is read and the dialog lists its hosts; without hosts only the icon and the address.
    void needleTest()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, hosts);
        devserver::ScriptedAnswer plain;
        plain.body = "<html><body>nothing here</body></html>";
        plain.contentType = "text/html";
        server().script("/backup/plain", plain);
        openPanel();
        const QString address = m_rig->api().httpsBase() + path;
        part<QLineEdit>(QStringLiteral("needleUrlField"))->setText(address);
        // Return in the field starts the test, without a click on its button.
        QTest::keyClick(part<QLineEdit>(QStringLiteral("needleUrlField")), Qt::Key_Return);
        QTRY_COMPARE(dialogs(QStringLiteral("needleResultDialog")).size(), 1);
        PopupDialog *dialog = dialogs(QStringLiteral("needleResultDialog")).front();
        QStringList listed;
        for (const QWidget *row : dialog->findChildren<QWidget *>(QStringLiteral("hostRow")))
            listed.append(row->property("host").toString());
        // The order counts as well. For the page without hosts both lists are empty, so a dialog
        // with any host row would fail.
        QCOMPARE(listed, hosts);
        QVERIFY(labelTexts(dialog).contains(address));
        QVERIFY(!dialog->dismissButton());
        QTRY_VERIFY(part<LoadingButton>(QStringLiteral("needleTestButton"))->showsLabel());
    }

    // Enter moves from the address to the app id, runs the change there and the needle test in its field.
    void enterInTheFields()
    {
        openPanel();
        auto *address = part<QLineEdit>(QStringLiteral("brainUrlField"));
        auto *appId = part<QLineEdit>(QStringLiteral("brainAppField"));
        // Focus is set by hand, so the move to the app id field can only come from the Return key.
        address->setFocus();
        QTest::keyClick(address, Qt::Key_Return);
        // Asks the panel for its own focus child, which works even when its window is not the
        // active one.
        QTRY_COMPARE(m_panel->focusWidget(), appId);
        // A semicolon is not accepted in an app id, so Return here ends in the error dialog and
        // shows that the change was run from this field.
        appId->setText(QStringLiteral("x;y"));
        QTest::keyClick(appId, Qt::Key_Return);
        QTRY_COMPARE(dialogs(QStringLiteral("diagnosticsErrorDialog")).size(), 1);
        const QStringList invalid = labelTexts(dialogs(QStringLiteral("diagnosticsErrorDialog")).front());
        QVERIFY2(invalid.contains(localeServiceOf().translate(QStringLiteral("brain_app_invalid"))), qPrintable(invalid.join('|')));
        // The next error opens a dialog of the same name, so this one has to be gone before a
        // count of 1 can mean the new one.
        Navigator::root()->handleBack();
        QTRY_VERIFY(dialogs(QStringLiteral("diagnosticsErrorDialog")).isEmpty());
        // Nothing was typed in this field, so the empty address is what gets refused.
        QTest::keyClick(part<QLineEdit>(QStringLiteral("needleUrlField")), Qt::Key_Return);
        QTRY_COMPARE(dialogs(QStringLiteral("diagnosticsErrorDialog")).size(), 1);
        QVERIFY(
            labelTexts(dialogs(QStringLiteral("diagnosticsErrorDialog")).front())
                .contains(localeServiceOf().translate(QStringLiteral("needle_url_invalid_msg"), {}, QStringLiteral("Url is required"))));
    }

    // Closing the panel while its tests run: their ends touch nothing of it.
    void closedWhileTesting()
    {
        // Both delays keep the answers outstanding while the panel is deleted; instant ones could
        // arrive before that.
        devserver::ScriptedAnswer slow;
        slow.body = R"({"mark":1})";
        slow.delay = std::chrono::milliseconds(150);
        server().script("/light/link", slow);
        devserver::ScriptedAnswer slowPage;
        slowPage.body = "<html></html>";
        slowPage.contentType = "text/html";
        slowPage.delay = std::chrono::milliseconds(150);
        server().script("/backup/slow", slowPage);
        openPanel();
        rowOf(m_rig->api().httpsBase())->findChild<QToolButton *>(QStringLiteral("hostTest"))->click();
        // A host other than the rig's, so its result can be told apart in hostState(). Only a
        // status other than 0 is asked of it below.
        part<QLineEdit>(QStringLiteral("brainUrlField"))->setText(QStringLiteral("https://127.0.0.1:1"));
        m_panel->changeBrain();
        // Run once with the address passed in and once with the address from the field, which
        // makes the two requests counted below.
        m_panel->runNeedleTest(m_rig->api().httpsBase() + QStringLiteral("/backup/slow"));
        part<QLineEdit>(QStringLiteral("needleUrlField"))->setText(m_rig->api().httpsBase() + QStringLiteral("/backup/slow"));
        m_panel->runNeedleTest();
        // Deleted with a host test, a change and two needle tests under way. The QPointer is null
        // from here on, so the checks use the server and hostState() only.
        delete m_panel.data();
        QTRY_COMPARE(server().requestsTo("/backup/slow").size(), size_t(2));
        // The results are still recorded after the panel has gone, since they are kept in
        // hostState() and not in the panel.
        QTRY_VERIFY(hostState().hostTestResults.value(m_rig->api().httpsBase()).status != 0);
        QTRY_VERIFY(hostState().hostTestResults.value(QStringLiteral("https://127.0.0.1:1")).status != 0);
        // The results are in: a dialog would be opened with them.
        zatra::test::expectNothingFor(3000, "a result or error dialog of the closed panel");
        QVERIFY(dialogs(QStringLiteral("needleResultDialog")).isEmpty());
        QVERIFY(dialogs(QStringLiteral("diagnosticsErrorDialog")).isEmpty());
    }
};

ZATRA_TEST_MAIN(TstDiagnosticsPanel)
#include "tst_diagnostics_panel.moc"
