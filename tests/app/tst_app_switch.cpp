#include "account/account_service.h"
#include "app/app_root.h"
#include "app/app_router.h"
#include "app/context_reset.h"
#include "app/diagnostics_panel.h"
#include "app/router.h"
#include "connection/connection_page_arguments.h"
#include "connection/tunnel_service.h"
#include "core/app/app_context.h"
#include "core/app/app_id.h"
#include "core/app/async.h"
#include "core/app/service_locator.h"
#include "core/config/server_config.h"
#include "core/hosts/host_state.h"
#include "core/l10n/locale_service.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_storage.h"
#include "support/app_root_fixture.h"
#include "support/fake_seams.h"
#include "support/page_rig.h"
#include "support/test_main.h"
#include "ui/confirm_dialog.h"
#include "ui/loading_button.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"

#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVariantAnimation>

using namespace zatra;
using engine::ChannelResult;

namespace {

// Keyring accounts of these tests' own (and the default one, which the reset returns to).
const QString appA = QStringLiteral("zatra_switch_test_a");
const QString appB = QStringLiteral("zatra_switch_test_b");
const QString secret = QStringLiteral("switchTestValue");

enum class Mode { host, defaults };

QString account() { return locator().get<SecureStorage>()->account(); }

} // namespace

// The context reset and the app switch against the demo service over TLS,
// with the real keyring, the home page on the real router and the tunnel on
// a fake host channel.
class TstAppSwitch : public QObject {
    Q_OBJECT
public:
    // The 500 ms waits for a context become 50 ms, and a request's 30 s limit 3 s, which a busy machine meets.
    TstAppSwitch() { qputenv("ZATRA_TIME_SCALE", "0.1"); }

private:
    std::unique_ptr<test::ServiceRig> m_rig;
    std::optional<test::FakeKitSeam> m_kit;
    std::shared_ptr<TunnelService> m_tunnel;
    QPointer<DiagnosticsPanel> m_panel;

    AppRoot *root() const { return m_rig->root(); }
    std::shared_ptr<Preferences> prefs() { return locator().get<Preferences>(); }
    Navigator *navigator() const { return root()->navigator(); }
    qsizetype shown(const QString &name) const { return test::shownDialogs<PopupDialog>(root(), name).size(); }
    qsizetype dispatches(const std::string &cmd) { return test::dispatches(m_rig->server(), cmd); }
    void useAppId(const QString &id)
    {
        AppContext::setAppId(id);
        switchSecureStorage(id);
        if (id == defaultAppId) prefs()->remove(prefkey::app);
        else prefs()->setString(prefkey::app, id);
    }
    void signIn(const QString &token)
    {
        User user = test::signedInUser();
        user.token = token;
        user.endTime = QDateTime::currentDateTimeUtc().addDays(3);
        test::await(secureWrite(securekey::user, user.toJson().toJsonText()));
        test::await(root()->accountService()->loadStoredUser());
        QVERIFY(isSignedIn(*root()->accountService()));
    }
    DiagnosticsPanel *openPanel()
    {
        m_panel = new DiagnosticsPanel;
        m_panel->resize(420, 1200);
        m_panel->show();
        return m_panel;
    }
    // Whether the panel's change controller is running towards busy; the
    // panel makes it before the needle test's.
    static bool changeRunsForward(DiagnosticsPanel *panel)
    {
        const auto controllers = panel->findChildren<QVariantAnimation *>(Qt::FindDirectChildrenOnly);
        return !controllers.isEmpty() && controllers.first()->state() == QAbstractAnimation::Running
               && controllers.first()->direction() == QAbstractAnimation::Forward;
    }
    LoadingButton *changeButton() const { return m_panel->findChild<LoadingButton *>(QStringLiteral("brainChangeButton")); }
    QString errorDialogTitle() const
    {
        const auto dialogs = test::shownDialogs<PopupDialog>(root(), QStringLiteral("diagnosticsErrorDialog"));
        if (dialogs.isEmpty()) return {};
        QStringList texts;
        for (const QLabel *label : dialogs.front()->findChildren<QLabel *>()) texts.append(label->text());
        return texts.join(QLatin1Char('|'));
    }

private Q_SLOTS:
    // One tunnel for every test: polls a test started may still run when the next begins.
    void initTestCase() { m_tunnel = std::make_shared<TunnelService>(); }

    void init()
    {
        test::RigOptions options;
        options.preferences = QJsonObject{{prefkey::app, appA}, {prefkey::privacyPolicyAgreed, true}};
        options.hostRoutes.emplace();
        options.settings = test::onlyTheTestServer();
        m_tunnel->setTunneled(false);
        options.tunnel = m_tunnel;
        m_rig = std::make_unique<test::ServiceRig>(options);
        QString error;
        QVERIFY2(m_rig->start(&error), qPrintable(error));
        QCOMPARE(account(), secureStorageAccount(appA));
        test::await(secureDelete(securekey::user));
        registerConnectionPages();
        // The app's router for navigateTo, as the app answers it.
        m_kit.emplace();
        AppRouter::initCompleter().complete();
        root()->router()->go(QStringLiteral("/"));
        QTRY_COMPARE(test::pageNames(navigator()), QStringList{"HomePage"});
        // The plan tile switches the tunnel off once for a visitor; what a test sends comes after.
        QTRY_VERIFY(m_rig->host().methods().contains(QStringLiteral("off")));
        m_rig->host().clear();
    }

    void cleanup()
    {
        m_kit.reset();
        delete m_panel.data();
        m_rig.reset();
    }

    void resetAppContext_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<bool>("agreed");
        QTest::addColumn<QString>("appId");

        QTest::newRow("host, with its dialog") << Mode::host << false << true << appA;
        QTest::newRow("host, silent") << Mode::host << true << true << appA;
        QTest::newRow("host, silent, no consent") << Mode::host << true << false << defaultAppId;
        QTest::newRow("defaults from another app id") << Mode::defaults << false << true << appA;
        QTest::newRow("defaults, silent, no consent, app id zatra") << Mode::defaults << true << false << defaultAppId;
    }

    // What each mode changes and what it leaves, the dialogs of a loud or
    // silent run, and the consent asked for whenever it is missing.
    void resetAppContext()
    {
        QFETCH(Mode, mode);
        QFETCH(bool, silent);
        QFETCH(bool, agreed);
        QFETCH(QString, appId);
        useAppId(appId);
        prefs()->setBool(prefkey::privacyPolicyAgreed, agreed);
        prefs()->setString(prefkey::host, m_rig->api().httpsBase());
        prefs()->setBool(prefkey::hideRouteModeTip, true);
        prefs()->setBool(prefkey::hideDNSModeTip, true);
        root()->router()->push(QStringLiteral("/nowhere"));
        QTRY_COMPARE(navigator()->pageCount(), 2);
        const qsizetype configsBefore = dispatches("const");

        hostState().hostRetryRunning = true;
        bool loadingClosed = false;
        ContextResetRequest request;
        request.mode = mode == Mode::host ? ResetMode::host : ResetMode::defaults;
        request.silent = silent;
        request.context = navigator();
        if (!silent) request.closeLoading = [&loadingClosed] { loadingClosed = true; };
        detach(zatra::resetAppContext(request));

        if (!agreed) {
            ConfirmDialog *consent = nullptr;
            QVERIFY(test::waitUntil([&] {
                const auto open = test::shownDialogs<ConfirmDialog>(root(), QStringLiteral("privacyConsentDialog"));
                consent = open.isEmpty() ? nullptr : open.front();
                return consent != nullptr;
            }));
            QVERIFY(hostState().hostRetryRunning);
            consent->confirmButton()->click();
        }
        QTRY_VERIFY(!hostState().hostRetryRunning);
        QCOMPARE(prefs()->getBool(prefkey::privacyPolicyAgreed).value_or(false), true);
        QCOMPARE(shown(QStringLiteral("reloadSucceededDialog")), silent ? 0 : 1);
        QCOMPARE(loadingClosed, !silent);
        QVERIFY(dispatches("const") > configsBefore);

        const bool defaults = mode == Mode::defaults;
        QVERIFY(!prefs()->getString(prefkey::host));
        QCOMPARE(prefs()->containsKey(prefkey::hideRouteModeTip), !defaults);
        QCOMPARE(prefs()->containsKey(prefkey::hideDNSModeTip), !defaults);
        QCOMPARE(m_rig->host().methods().contains(QStringLiteral("off")), defaults);
        const QString expectedId = defaults ? defaultAppId : appId;
        QCOMPARE(AppContext::appId(), expectedId);
        QCOMPARE(account(), secureStorageAccount(expectedId));
        QCOMPARE(prefs()->getString(prefkey::app), expectedId == defaultAppId ? std::nullopt : std::optional<QString>(expectedId));
        const QStringList pages = defaults ? QStringList{"HomePage"} : QStringList{"HomePage", "NotFoundPage"};
        QTRY_COMPARE(test::pageNames(navigator()), pages);
    }

    // A host known, a status refresh the service refuses: the user is signed
    // out here (the server's token left alone) and gets no plan periods. A
    // failed status request is no refusal: the user and the record stay.
    void aStatusRefreshAtTheReset_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<int>("status"); // 0: the demo's own answer
        QTest::addColumn<bool>("signedOut");
        QTest::newRow("the service's refusal") << "no-such-token" << 0 << true;
        QTest::newRow("a gateway's page") << "demo-signed-in" << 502 << false;
    }

    void aStatusRefreshAtTheReset()
    {
        QFETCH(QString, token);
        QFETCH(int, status);
        QFETCH(bool, signedOut);
        signIn(token);
        if (status) {
            devserver::ScriptedAnswer failing;
            failing.cmd = "status";
            failing.status = status;
            failing.contentType = "text/html";
            failing.body = "<html><body>Bad Gateway</body></html>";
            m_rig->server().script("/light/dispatch/v2", failing);
        }
        hostState().hostRetryRunning = true;
        ContextResetRequest request;
        request.silent = true;
        request.context = navigator();
        test::await(zatra::resetAppContext(request));
        QVERIFY(!hostState().hostRetryRunning);
        QVERIFY(dispatches("status") >= 1);
        QCOMPARE(m_rig->server().requestsTo("/api/app/user/token/delete").size(), size_t(0));
        if (!signedOut) {
            QVERIFY(isSignedIn(*root()->accountService()));
            QVERIFY(test::await(secureRead(securekey::user)));
            return;
        }
        QTRY_VERIFY(!root()->accountService()->user());
        QCOMPARE(dispatches("accesses"), qsizetype(0));
        QTRY_VERIFY(!test::await(secureRead(securekey::user)));
    }

    void switchApp_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("configRefused");
        QTest::addColumn<QString>("expectedId");
        QTest::addColumn<QString>("dialog");

        const QString success = QStringLiteral("reloadSucceededDialog");
        const QString failure = QStringLiteral("diagnosticsErrorDialog");
        QTest::newRow("zatra with spaces") << QStringLiteral(" zatra ") << false << defaultAppId << success;
        QTest::newRow("blank is zatra") << QStringLiteral("  ") << false << defaultAppId << success;
        QTest::newRow("a new id") << appB << false << appB << success;
        QTest::newRow("configuration refused") << appB << true << appA << failure;
    }

    // The panel's change to a working host and another app id: the app id,
    // its preference and keyring account, the tunnel off, home and the
    // dialog; a refused configuration puts everything back. The change
    // button is busy until the switch ends.
    void switchApp()
    {
        QFETCH(QString, typed);
        QFETCH(bool, configRefused);
        QFETCH(QString, expectedId);
        QFETCH(QString, dialog);
        signIn(QStringLiteral("demo-signed-in"));
        if (configRefused) {
            devserver::ScriptedAnswer refused;
            refused.body = R"({"status":"error","reason":"app not allowed"})";
            m_rig->server().script("/light/dispatch/v2", refused);
        }
        root()->router()->push(QStringLiteral("/nowhere"));
        QTRY_COMPARE(navigator()->pageCount(), 2);
        DiagnosticsPanel *panel = openPanel();
        panel->setAppIdText(typed);
        QTest::mouseClick(changeButton(), Qt::LeftButton);
        // Busy from the click: its controller runs forward (a quick refusal
        // can end before the button has shrunk to its ring).
        QVERIFY(changeRunsForward(panel));
        QTRY_COMPARE(shown(dialog), 1);
        QTRY_VERIFY(changeButton()->showsLabel());

        QCOMPARE(AppContext::appId(), expectedId);
        QCOMPARE(account(), secureStorageAccount(expectedId));
        QCOMPARE(prefs()->getString(prefkey::app), expectedId == defaultAppId ? std::nullopt : std::optional<QString>(expectedId));
        QTRY_VERIFY(m_rig->host().methods().contains(QStringLiteral("off")));
        if (configRefused) {
            QVERIFY(errorDialogTitle().contains(localeServiceOf().translate(QStringLiteral("brain_app_invalid"))));
            // The user is the one of the account in use.
            QVERIFY(isSignedIn(*root()->accountService()));
            QCOMPARE(navigator()->pageCount(), 2);
        } else {
            QCOMPARE(test::pageNames(navigator()), QStringList{"HomePage"});
            QCOMPARE(prefs()->getString(prefkey::host), std::optional<QString>(m_rig->api().httpsBase()));
            QCOMPARE(panel->appIdText().trimmed(), expectedId);
            QVERIFY(!prefs()->containsKey(prefkey::hideRouteModeTip));
        }
    }

    void refusedAppIds_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("slash") << QStringLiteral("a/b");
        QTest::newRow("65 characters") << QString(65, QLatin1Char('a'));
        QTest::newRow("hash") << QStringLiteral("x#y");
        QTest::newRow("dots only") << QStringLiteral("..");
    }

    // An app id that would break a request or name no safe account stops the
    // change before any test, also with an empty address, and changes nothing.
    void refusedAppIds()
    {
        QFETCH(QString, typed);
        DiagnosticsPanel *panel = openPanel();
        panel->findChild<QLineEdit *>(QStringLiteral("brainUrlField"))->clear();
        panel->setAppIdText(typed);
        m_rig->server().clearRequests();
        panel->changeBrain();
        QTRY_COMPARE(shown(QStringLiteral("diagnosticsErrorDialog")), 1);
        QVERIFY(errorDialogTitle().contains(localeServiceOf().translate(QStringLiteral("invalid_character"))));
        QTRY_VERIFY(changeButton()->showsLabel());
        QCOMPARE(m_rig->server().requestsTo("/light/link").size(), size_t(0));
        QCOMPARE(AppContext::appId(), appA);
        QCOMPARE(account(), secureStorageAccount(appA));
        QVERIFY(hostState().apiHostKnown);
    }

    // Each app id has its own keyring account: a write asked before the
    // switch lands in the old one, the user the switch's status refresh
    // stores is read back under the new id, and switching back reads the old values.
    void eachAppIdItsOwnAccount()
    {
        signIn(QStringLiteral("demo-signed-in"));
        test::await(secureDelete(secret));
        detach(secureWrite(secret, QStringLiteral("kept by a")));
        DiagnosticsPanel *panel = openPanel();
        panel->setAppIdText(appB);
        panel->changeBrain();
        QTRY_COMPARE(shown(QStringLiteral("reloadSucceededDialog")), 1);
        QCOMPARE(account(), secureStorageAccount(appB));
        test::await(secureDelete(secret));
        test::await(secureWrite(secret, QStringLiteral("kept by b")));
        const std::optional<QJsonValue> userOfB = test::await(secureReadJson(securekey::user));
        QVERIFY(userOfB && userOfB->toObject().value(QStringLiteral("token")) == QStringLiteral("demo-signed-in"));

        QTRY_VERIFY(changeButton()->showsLabel());
        // Closed first, as its barrier has a user do: a second success waits for an open dialog.
        QTest::mouseClick(test::shownDialogs<PopupDialog>(root(), QStringLiteral("reloadSucceededDialog")).first()->dismissButton(),
                          Qt::LeftButton);
        QTRY_COMPARE(shown(QStringLiteral("reloadSucceededDialog")), 0);
        panel->setAppIdText(appA);
        panel->changeBrain();
        QTRY_COMPARE(shown(QStringLiteral("reloadSucceededDialog")), 1);
        QCOMPARE(account(), secureStorageAccount(appA));
        QCOMPARE(test::await(secureRead(secret)), std::optional<QString>(QStringLiteral("kept by a")));
        switchSecureStorage(appB);
        QCOMPARE(test::await(secureRead(secret)), std::optional<QString>(QStringLiteral("kept by b")));
        test::await(secureDelete(secret));
        test::await(secureDelete(securekey::user));
        switchSecureStorage(appA);
        test::await(secureDelete(secret));
    }
};

ZATRA_TEST_MAIN(TstAppSwitch)
#include "tst_app_switch.moc"
