#include "account/account_service.h"
#include "analytics/analytics_recorder.h"
#include "app/app_resume.h"
#include "app/app_root.h"
#include "app/app_router.h"
#include "app/app_seams.h"
#include "app/router.h"
#include "base/bundle.h"
#include "connection/home_page.h"
#include "connection/tunnel_service.h"
#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/app/async.h"
#include "core/app/service_locator.h"
#include "core/app/startup.h"
#include "core/config/server_config.h"
#include "core/hosts/host_state.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_storage.h"
#include "devserver/host_service.h"
#include "shell/notices.h"
#include "support/api_test_server.h"
#include "support/app_root_fixture.h"
#include "support/fake_channel_handler.h"
#include "support/test_environment.h"
#include "support/test_main.h"
#include "support/top_modal.h"
#include "support/url_catcher.h"
#include "ui/links.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <mutex>

using namespace zatra;
using engine::ChannelResult;

namespace {

const QString appId = QStringLiteral("zatra-test-notices");
const QString textA = QStringLiteral("Maintenance on Sunday night.");
const QString textB = QStringLiteral("New locations in Japan!");

std::optional<bool> hiddenOnDisk()
{
    Preferences fresh(platform::preferencesPath());
    fresh.reload();
    return fresh.getBool(prefkey::hideHomeNotice);
}

std::optional<QString> storedNotice() { return test::await(secureRead(securekey::homeNotice)); }

PopupDialog *homeNoticeDialog(const Navigator *navigator)
{
    for (QWidget *modal : navigator->modalContents())
        if (modal->objectName() == QLatin1String("HomeNoticeDialog")) return qobject_cast<PopupDialog *>(modal);
    return nullptr;
}

QList<QVariantMap> eventsNamed(const QString &name)
{
    QList<QVariantMap> found;
    for (const auto &event : platform::AnalyticsRecorder::instance().events())
        if (event.name == name) found.append(event.parameters);
    return found;
}

// The home notice offered over home; done is set once the offer ended.
QCoro::Task<> offerThenMark(QPointer<QWidget> home, std::shared_ptr<bool> done)
{
    co_await showHomePopupNotice(home, HomeNoticeOffer{});
    *done = true;
}

} // namespace

// The notices on the real home page and the app's seams, with the preferences
// file and the real keyring (an account of its own) kept from one run of the
// app to the next, and the configuration served by a devserver over TLS.
class TstNotices : public QObject {
    Q_OBJECT
public:
    // The 300 ms offer after a return takes 30 ms, and a request's 30 s limit 3 s, which a busy machine meets.
    TstNotices() { qputenv("ZATRA_TIME_SCALE", "0.1"); }

private:
    AppRoot *m_root = nullptr;
    std::unique_ptr<test::ApiTestServer> m_api;
    std::unique_ptr<test::FakeChannelHandler> m_host;
    // One for the whole run: a poll a test started must not outlive it.
    std::shared_ptr<TunnelService> m_tunnel;
    test::UrlCatcher m_urls;
    std::mutex m_kvLock;
    QJsonObject m_kv;

    HomePage *home() const { return qobject_cast<HomePage *>(m_root->navigator()->pages().value(0)); }

    void serve(const QJsonObject &kv)
    {
        const std::lock_guard lock(m_kvLock);
        m_kv = kv;
    }

    // A fresh start of the app on the same preferences file and keyring
    // account, with the configuration served now, up to the home page's notice.
    // A start up to home and its first frame's offer of the notice, which
    // shows it or not.
    void startApp(bool noticeShows)
    {
        launchApp();
        if (noticeShows) QTRY_VERIFY(homeNoticeDialog(m_root->navigator()));
        // The offer reads the keyring and the link on loopback, well inside this.
        else test::expectNothingFor(5000, "the home notice");
    }

    void launchApp()
    {
        delete m_root;
        m_root = test::freshAppRoot();
        AppContext::setAppId(appId);
        test::await(registerServices());
        locator().registerSingleton<TunnelService>(m_tunnel);
        m_api->useAsChosenHost();
        hostState().apiHostKnown = true;
        installAppSeamsAndPages();
        test::await(m_root->accountService()->loadFuture());
        QVERIFY(test::await(refreshServerConfig()).ok());
        AppRouter::initCompleter().complete();
        m_root->router()->go(QStringLiteral("/"));
        QTRY_VERIFY(home());
    }

    // Closes the notice with its main button and waits until it counts as closed.
    void dismissNotice(PopupDialog *dialog)
    {
        QTest::mouseClick(dialog->dismissButton(), Qt::LeftButton);
        QTRY_VERIFY(!home()->homeNoticeShowing());
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_tunnel = std::make_shared<TunnelService>();
        for (const char *scheme : {"http", "https", "mailto"}) QDesktopServices::setUrlHandler(QLatin1String(scheme), &m_urls, "open");
        m_api = std::make_unique<test::ApiTestServer>();
        devserver::addHostRoutes(m_api->server());
        m_api->server().addRoute("GET", "/light/dispatch/v2", [this](const httplib::Request &, httplib::Response &res) {
            const std::lock_guard lock(m_kvLock);
            const QJsonObject answer{{QStringLiteral("status"), QStringLiteral("ok")},
                                     {QStringLiteral("const"), QJsonObject{{QStringLiteral("kv"), m_kv}}}};
            res.set_content(QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString(), "application/json");
        });
        QString error;
        const QJsonObject onlyTheTestServer{{QStringLiteral("apiHosts"), QJsonArray()},
                                            {QStringLiteral("backupPages"), QJsonArray()},
                                            {QStringLiteral("channelHosts"), QJsonObject()}};
        QVERIFY2(m_api->start(&error, onlyTheTestServer), qPrintable(error));
    }

    void cleanupTestCase()
    {
        for (const char *scheme : {"http", "https", "mailto"}) QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
        // The server's stop waits while a connection is open: the client and its pooled connections go first.
        std::weak_ptr<ApiClient> apiClient = locator().getIfReady<ApiClient>();
        locator().reset();
        QTRY_VERIFY(apiClient.expired());
        m_api.reset();
    }

    void init()
    {
        m_host = std::make_unique<test::FakeChannelHandler>();
        m_host->answer(QStringLiteral("get_status"), ChannelResult::success(false));
        m_tunnel->setTunneled(false);
        m_urls.opened.clear();
        serve({});
        QFile::remove(platform::preferencesPath());
        // Forget what an earlier run of the suite left in the test's keyring account.
        test::resetAppState();
        AppContext::setAppId(appId);
        test::await(registerServices());
        test::await(secureDelete(securekey::homeNotice));
    }

    void cleanup()
    {
        delete m_root;
        m_root = nullptr;
        QTRY_VERIFY(!hostState().hostRetryRunning);
        m_host.reset();
    }

    // Each row starts the app twice; the dialog of the first run is closed
    // with its main button, ticking "not_show_again" first when asked.
    void noticeOncePerTextWhenAsked_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<bool>("tick");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("firstShown");
        QTest::addColumn<bool>("secondShown");
        QTest::addColumn<QString>("storedAfter");
        QTest::addColumn<bool>("hiddenAfter");

        // clang-format off
        QTest::newRow("flag off: every start")        << textA << false << textA     << true << true  << textA     << false;
        QTest::newRow("ticked: the same text hides")  << textA << true  << textA     << true << false << textA     << true;
        QTest::newRow("ticked: a new text shows")     << textA << true  << textB     << true << true  << textB     << false;
        QTest::newRow("empty text empties the store") << textA << true  << QString() << true << false << QString() << true;
        // clang-format on
    }

    void noticeOncePerTextWhenAsked()
    {
        QFETCH(QString, first);
        QFETCH(bool, tick);
        QFETCH(QString, second);
        QFETCH(bool, firstShown);
        QFETCH(bool, secondShown);
        QFETCH(QString, storedAfter);
        QFETCH(bool, hiddenAfter);

        const QList<std::pair<QString, bool>> runs{{first, firstShown}, {second, secondShown}};
        for (qsizetype run = 0; run < runs.size(); ++run) {
            serve({{QStringLiteral("home_popup"), runs[run].first}});
            startApp(runs[run].second);
            PopupDialog *dialog = homeNoticeDialog(m_root->navigator());
            QCOMPARE(dialog != nullptr, runs[run].second);
            if (!dialog) continue;
            // Whenever it shows, the flag is off: a new text has switched it off before.
            QCOMPARE(hiddenOnDisk().value_or(false), false);
            auto *box = dialog->findChild<QCheckBox *>(QStringLiteral("checkbox"));
            QVERIFY(box && !box->isChecked());
            QCOMPARE(dialog->paragraphs(), QStringList{runs[run].first});
            if (tick && run == 0) {
                QTest::mouseClick(box, Qt::LeftButton);
                QCOMPARE(hiddenOnDisk(), std::optional<bool>(true));
                QVERIFY(homeNoticeDialog(m_root->navigator()));
            }
            dismissNotice(dialog);
            QCOMPARE(storedNotice(), std::optional<QString>(runs[run].first));
        }
        QTRY_COMPARE(storedNotice(), std::optional<QString>(storedAfter));
        QCOMPARE(hiddenOnDisk().value_or(false), hiddenAfter);
    }

    // A notice that finds another dialog open ("Server changed" after an app
    // switch) comes once that one closes: the two never stack.
    void aNoticeWaitsForAnOpenDialog()
    {
        startApp(false);
        const ModalHandle first = m_root->navigator()->openModal(new PopupDialog(PopupOptions{}));
        appConfig().remoteConfig.insert(QStringLiteral("home_popup"), textA);
        const auto done = std::make_shared<bool>(false);
        detach(offerThenMark(home(), done));
        // The offer reads the keyring and the link on loopback, well inside this.
        test::expectNothingFor(500, "the notice over an open dialog");
        QVERIFY(!homeNoticeDialog(m_root->navigator()));
        QVERIFY(!*done);
        first.close();
        QTRY_VERIFY(*done);
        QVERIFY(homeNoticeDialog(m_root->navigator()));
        QCOMPARE(m_root->navigator()->modalCount(), 1);
    }

    void dialogButtonsFollowTheLink_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("mainText");
        QTest::addColumn<bool>("closeIcon");
        QTest::addColumn<QString>("opened");

        const QString web = QStringLiteral("https://www.zatra.example/welcome?from=notice");
        // clang-format off
        QTest::newRow("web link, main button") << web                            << "main"  << "Learn more" << true  << web;
        QTest::newRow("web link, close icon")  << web                            << "close" << "Learn more" << true  << QString();
        QTest::newRow("no link")               << QString()                      << "main"  << "OK"         << false << QString();
        QTest::newRow("a link it cannot open") << QStringLiteral("ftp://x.example/") << "main" << "OK"      << false << QString();
        // clang-format on
    }

    void dialogButtonsFollowTheLink()
    {
        QFETCH(QString, link);
        QFETCH(QString, button);
        QFETCH(QString, mainText);
        QFETCH(bool, closeIcon);
        QFETCH(QString, opened);
        serve({{QStringLiteral("home_popup"), textA}, {QStringLiteral("home_popup_link"), link}});
        startApp(true);
        PopupDialog *dialog = homeNoticeDialog(m_root->navigator());
        QVERIFY(dialog);
        QCOMPARE(dialog->dismissButton()->text(), mainText);
        QCOMPARE(dialog->closeButton() != nullptr, closeIcon);

        QTest::mouseClick(button == QLatin1String("main") ? dialog->dismissButton() : dialog->closeButton(), Qt::LeftButton);
        QTRY_VERIFY(!home()->homeNoticeShowing());
        const QList<QVariantMap> events = eventsNamed(QStringLiteral("launch_url_home_notice"));
        if (opened.isEmpty()) {
            QCOMPARE(m_urls.opened, QList<QUrl>{});
            QVERIFY(events.isEmpty());
        } else {
            QTRY_COMPARE(m_urls.opened, QList<QUrl>{QUrl(opened)});
            QCOMPARE(events.size(), 1);
            QCOMPARE(events.first().value(QStringLiteral("url")).toString(), QStringLiteral("https://www.zatra.example/welcome"));
        }
        // Closed either way: the same text does not come back once the box is ticked.
        QCOMPARE(storedNotice(), std::optional<QString>(textA));
    }

    // A return offers the notice again 300 ms later; onlyIfNew (the notice was
    // open when the app left) skips the text closed last whatever the flag.
    void returnOffersTheNoticeAgain_data()
    {
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<bool>("openBefore");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("shown");

        // clang-format off
        QTest::newRow("ordinary return, flag off")       << false << false << textA << true;
        QTest::newRow("ordinary return, flag on")        << true  << false << textA << false;
        QTest::newRow("open before, same text")          << false << true  << textA << false;
        QTest::newRow("open before, new text")           << false << true  << textB << true;
        // clang-format on
    }

    void returnOffersTheNoticeAgain()
    {
        QFETCH(bool, hidden);
        QFETCH(bool, openBefore);
        QFETCH(QString, text);
        QFETCH(bool, shown);
        // The first frame's offer finds no notice configured; the return finds one.
        startApp(false);
        QVERIFY(!homeNoticeDialog(m_root->navigator()));
        test::await(secureWrite(securekey::homeNotice, textA));
        locator().get<Preferences>()->setBool(prefkey::hideHomeNotice, hidden);
        home()->homeNotice() = HomeNoticeState{std::nullopt, openBefore};
        appConfig().remoteConfig.insert(QStringLiteral("home_popup"), text);

        test::await(onAppResumed(home(), AppLifecycleState::resumed));
        if (shown) QTRY_VERIFY(homeNoticeDialog(m_root->navigator()));
        // The return's offer comes 30 ms later and reads the keyring on loopback, well inside this.
        else test::expectNothingFor(5000, "the notice after the return");
        QCOMPARE(homeNoticeDialog(m_root->navigator()) != nullptr, shown);
        // A new text switched the flag off; a skipped one left it alone.
        QCOMPARE(hiddenOnDisk().value_or(false), hidden && !shown);
    }

    void noticesDialogShowsEveryNotice_data()
    {
        QTest::addColumn<QString>("homeText");
        QTest::addColumn<QString>("shopText");
        QTest::addColumn<QStringList>("paragraphs");

        QTest::newRow("both, home first") << textA << textB << QStringList{textA, textB};
        QTest::newRow("only the second") << QString() << textB << QStringList{textB};
        QTest::newRow("none") << QString() << QString() << QStringList{QStringLiteral("There are no notices right now.")};
    }

    void noticesDialogShowsEveryNotice()
    {
        QFETCH(QString, homeText);
        QFETCH(QString, shopText);
        QFETCH(QStringList, paragraphs);
        startApp(false);
        appConfig().remoteConfig.insert(QStringLiteral("home_popup"), homeText);
        appConfig().remoteConfig.insert(QStringLiteral("shop_popup"), shopText);
        navigateTo(QStringLiteral("notice"), home());
        auto *dialog = test::waitForTopModal<PopupDialog>(m_root->navigator());
        QVERIFY(dialog);
        QCOMPARE(dialog->objectName(), QStringLiteral("NoticesDialog"));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("popupTitle"))->text(), QStringLiteral("Notices"));
        QCOMPARE(dialog->paragraphs(), paragraphs);
        // Only shown: nothing of the home notice's state changes.
        QVERIFY(!home()->homeNoticeShowing());
    }

    void noticeBarOpensItsLink_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("web link") << QStringLiteral("https://www.zatra.example/news");
        QTest::newRow("none") << QString();
    }

    void noticeBarOpensItsLink()
    {
        QFETCH(QString, link);
        startApp(false);
        appConfig().remoteConfig.insert(QStringLiteral("home_notice_bar_link"), link);
        openHomeNoticeBarLink(home());
        const QList<QUrl> expected = link.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(link)};
        QTRY_COMPARE(m_urls.opened, expected);
        QCOMPARE(eventsNamed(QStringLiteral("launch_url_home_notice_bar")).size(), expected.size());
    }
};

ZATRA_TEST_MAIN(TstNotices)
#include "tst_notices.moc"
