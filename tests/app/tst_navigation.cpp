/*
 * Drives a whole application window through route names, links and start-up hand-offs, then
 * compares the page stack, the top page's arguments, the addresses handed to the desktop and the
 * recorded analytics events with expected values. Each test, and each data row, runs on a newly
 * built root over reset state. Outgoing web and mail addresses end in one shared URL catcher, and
 * launches are read back from the process-wide recorder. A test that wants the pages behind the
 * loading screen completes the router's start-up completer first; a link dispatched with the first
 * flag gets past that hold.
 */
#include "account/account_service.h"
#include "analytics/analytics_recorder.h"
#include "app/app_links.h"
#include "app/app_root.h"
#include "app/app_router.h"
#include "app/app_seams.h"
#include "app/page_for_route.h"
#include "app/router.h"
#include "applinks/app_links.h"
#include "base/install_settings.h"
#include "core/analytics/analytics_service.h"
#include "core/app/app_context.h"
#include "core/app/service_locator.h"
#include "core/config/remote_config.h"
#include "routes/route_names.h"
#include "support/app_root_fixture.h"
#include "support/fake_seams.h"
#include "support/placeholder_page.h"
#include "support/test_environment.h"
#include "support/test_main.h"
#include "support/url_catcher.h"
#include "ui/links.h"
#include "ui/navigator.h"
#include "ui/page_registry.h"

#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTemporaryFile>

#include <memory>

using namespace zatra;
using zatra::test::argumentsOfTop;
using zatra::test::pageNames;
using zatra::test::signedInUser;
using zatra::test::UrlCatcher;

namespace {

// One recorded opening of an outside address. The url stays empty when the event carried no "url"
// parameter.
struct Launch {
    QString event;
    QString url;
};

// The prefix match takes in both "launch_url" and "launch_url_route", in the order they were
// recorded. The list is a snapshot, so a test calls this again after each action it wants to
// measure.
QList<Launch> launches()
{
    QList<Launch> out;
    for (const auto &event : platform::AnalyticsRecorder::instance().events())
        if (event.name.startsWith(QLatin1String("launch_url")))
            out.append({event.name, event.parameters.value(QStringLiteral("url")).toString()});
    return out;
}

} // namespace

// m_root is an owning plain pointer: init() builds it and cleanup() deletes it, so a test that
// swaps the root has to leave a live one, or null, behind.
class TstNavigation : public QObject {
    Q_OBJECT

    AppRoot *m_root = nullptr;
    // Registered by pointer as a desktop URL handler for the whole run, so it lives in the test
    // object and not in a test. Only its list of opened addresses is emptied between tests.
    UrlCatcher m_urls;

    // These look the objects up through m_root on each call, because
    // launchLinkBecomesTheInitialAppLink() replaces the root. A result kept from before such a
    // swap would dangle.
    Router *router() const { return m_root->router(); }
    Navigator *navigator() const { return m_root->navigator(); }
    QWidget *top() const { return navigator()->topPage(); }

    // Start-up over, on /account with the contact page above it.
    void standOnContact()
    {
        // Until the completer is done the root shows only the loading screen, as
        // runningAppLinksWaitForStartUp() checks.
        AppRouter::initCompleter().complete();
        // The three-page stack lets the callers tell the operations apart by what is left: a push
        // makes four pages, a replace keeps three with a new top, a pop leaves two, and going to a
        // page directly under home drops both AccountPage and ContactPage.
        router()->go(QStringLiteral("/account"));
        router()->pushNamed(route_names::contact);
        // A failed comparison returns from this helper only. The failure is recorded, but the
        // calling test runs on.
        QCOMPARE(pageNames(navigator()), (QStringList{"HomePage", "AccountPage", "ContactPage"}));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Qt calls the handler by the method name given as text, so UrlCatcher needs an invokable
        // method called "open". With these three schemes registered, a launch lands in the list
        // instead of starting a browser or a mail program.
        for (const char *scheme : {"http", "https", "mailto"}) QDesktopServices::setUrlHandler(QLatin1String(scheme), &m_urls, "open");
    }

    void cleanupTestCase()
    {
        // The handlers are process-wide and point to a member of this object, so they are taken
        // out before it goes.
        for (const char *scheme : {"http", "https", "mailto"}) QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }

    void init()
    {
        // The order matters: state is reset first, and the two placeholder calls for single routes
        // come after installAppSeamsAndPages(), which would otherwise put the real pages back in
        // their place. The argument checks in this class look only at FaqPage and NodesPage, the
        // two pages kept as placeholders that way.
        test::resetAppState();
        test::usePlaceholderPages();
        installAppSeamsAndPages();
        test::faqAsPlaceholder();
        test::nodesAsPlaceholder();
        // Creation is asynchronous, so it is awaited: the service has to be in the locator before
        // the root is built and before a test triggers an event.
        locator().registerSingleton<AnalyticsService>(test::await(AnalyticsService::create()));
        // The catcher outlives the tests, and the counts of opened addresses below start from
        // zero.
        m_urls.opened.clear();
        m_root = new AppRoot;
        m_root->resize(420, 720);
        m_root->show();
    }

    void cleanup()
    {
        delete m_root;
        m_root = nullptr;
        // The initial link is shared by the whole process and is picked up when a root is
        // constructed. An empty URL keeps one test's link out of the root that the next init()
        // builds.
        platform::AppLinks::shared().setInitialLink(QUrl());
    }

    // After the app's wiring no route is left to a stand-in: each builds the page its request names.
    void everyRouteBuildsItsRealPage()
    {
        // Again, for the two routes init() put back to placeholders.
        installAppSeamsAndPages();
        // The loading and home routes are listed by hand, the others come from the children of the
        // last top-level route. That parent therefore has to stay last in the table, and each
        // child needs a name, since the optional is dereferenced unchecked.
        QStringList routes{route_names::init, route_names::home};
        for (const Route &child : AppRouter::routeTable().back().children) routes.append(*child.name);
        for (const QString &route : routes) {
            const PageRequest request = resolvePageRequest(route, NavigationState{});
            // The page gets m_root as its parent but belongs to the unique_ptr. It is destroyed at
            // the end of each round, which also takes it out of the parent's children, so the root
            // does not delete it a second time.
            const std::unique_ptr<QWidget> page(pageForRoute(route, m_root, NavigationState{}));
            QVERIFY2(page && !qobject_cast<test::PlaceholderPage *>(page.get()), qPrintable(route));
            QCOMPARE(page->objectName(), request.page);
        }
    }

    // Rows start from the stack of standOnContact(). A row whose pages equal onContact expects the
    // name to change nothing on the stack, and the opened list then tells whether an address left
    // the app instead.
    void navigateToByNameAliasAndAction_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("how"); // "push", "go", "replace", "noFallback"
        QTest::addColumn<QVariant>("extra");
        QTest::addColumn<QStringList>("pages");
        QTest::addColumn<QVariantMap>("arguments"); // of the top page; empty: not checked
        QTest::addColumn<QStringList>("opened");

        const QStringList onContact{"HomePage", "AccountPage", "ContactPage"};
        QTest::newRow("push") << "faq"
                              << "push" << QVariant() << QStringList{"HomePage", "AccountPage", "ContactPage", "FaqPage"}
                              << QVariantMap{{"contain", false}} << QStringList{};
        QTest::newRow("replace the top") << "faq"
                                         << "replace" << QVariant() << QStringList{"HomePage", "AccountPage", "FaqPage"} << QVariantMap{}
                                         << QStringList{};
        QTest::newRow("go replaces the stack") << "faq"
                                               << "go" << QVariant() << QStringList{"HomePage", "FaqPage"} << QVariantMap{}
                                               << QStringList{};
        // Asked to replace, "home" still clears the stack: the result is HomePage alone, not
        // HomePage on top of AccountPage.
        QTest::newRow("home always goes") << "home"
                                          << "replace" << QVariant() << QStringList{"HomePage"} << QVariantMap{} << QStringList{};
        QTest::newRow("extra goes along") << "faq"
                                          << "push" << QVariant(QVariantMap{{"title", "Help"}})
                                          << QStringList{"HomePage", "AccountPage", "ContactPage", "FaqPage"}
                                          << QVariantMap{{"title", "Help"}, {"contain", false}} << QStringList{};
        // The alias stands for a page plus a type: "nodes-vip" opens NodesPage with type "vip",
        // and the tab follows from the type, 2 for "vip" and 1 for "regular".
        QTest::newRow("node alias brings its type")
            << "nodes-vip"
            << "push" << QVariant() << QStringList{"HomePage", "AccountPage", "ContactPage", "NodesPage"}
            << QVariantMap{{"type", "vip"}, {"tab", 2}} << QStringList{};
        // The alias supplies "vip" and the caller "regular". The caller's value stays, and the tab
        // is 1, so it is worked out after the two are merged and not from the alias.
        QTest::newRow("the caller's extra wins")
            << "nodesVip"
            << "push" << QVariant(QVariantMap{{"type", "regular"}}) << QStringList{"HomePage", "AccountPage", "ContactPage", "NodesPage"}
            << QVariantMap{{"type", "regular"}, {"tab", 1}} << QStringList{};
        QTest::newRow("regular alias") << "nodesregular"
                                       << "push" << QVariant() << QStringList{"HomePage", "AccountPage", "ContactPage", "NodesPage"}
                                       << QVariantMap{{"type", "regular"}, {"tab", 1}} << QStringList{};
        QTest::newRow("share history alias") << "share-history"
                                             << "push" << QVariant()
                                             << QStringList{"HomePage", "AccountPage", "ContactPage", "PointsHistoryPage"} << QVariantMap{}
                                             << QStringList{};
        QTest::newRow("top sites alias") << "topsites"
                                         << "push" << QVariant() << QStringList{"HomePage", "AccountPage", "ContactPage", "TopSitesPage"}
                                         << QVariantMap{} << QStringList{};
        QTest::newRow("init is no name") << "init"
                                         << "push" << QVariant() << onContact << QVariantMap{} << QStringList{};
        // Names are matched with their exact case. The spellings that aliases accept, such as
        // "nodes-vip" and "nodesVip", are separate from this and do not make "FAQ" a name.
        QTest::newRow("case matters") << "FAQ"
                                      << "push" << QVariant() << onContact << QVariantMap{} << QStringList{};
        QTest::newRow("web address") << "https://help.example/a?b=1"
                                     << "push" << QVariant() << onContact << QVariantMap{} << QStringList{"https://help.example/a?b=1"};
        // An outside address brings no page to put in place of the current one, so replacing comes
        // down to a pop: ContactPage goes and AccountPage is on top.
        QTest::newRow("web address, replace pops")
            << "https://help.example/a"
            << "replace" << QVariant() << QStringList{"HomePage", "AccountPage"} << QVariantMap{} << QStringList{"https://help.example/a"};
        // With the fallback off, a text that is no known name is dropped: no address opens,
        // nothing is logged and the stack stays.
        QTest::newRow("no link fallback") << "https://help.example/a"
                                          << "noFallback" << QVariant() << onContact << QVariantMap{} << QStringList{};
        QTest::newRow("other schemes stay in") << "file:///etc/passwd"
                                               << "push" << QVariant() << onContact << QVariantMap{} << QStringList{};
        QTest::newRow("actions waiting for their pages") << "repairNetwork"
                                                         << "push" << QVariant() << onContact << QVariantMap{} << QStringList{};
        QTest::newRow("backup domain") << "backup-domain"
                                       << "push" << QVariant() << onContact << QVariantMap{} << QStringList{};
    }

    void navigateToByNameAliasAndAction()
    {
        QFETCH(QString, name);
        QFETCH(QString, how);
        QFETCH(QVariant, extra);
        QFETCH(QStringList, pages);
        QFETCH(QVariantMap, arguments);
        QFETCH(QStringList, opened);
        standOnContact();
        // At most one of go and replace is set. "push" leaves both false, and "noFallback" is a
        // push too, with only the link fallback turned off.
        NavigateOptions options;
        options.extra = extra;
        options.go = how == QLatin1String("go");
        options.replace = how == QLatin1String("replace");
        options.linkFallback = how != QLatin1String("noFallback");
        navigateTo(name, top(), options);
        QTRY_COMPARE(pageNames(navigator()), pages);
        if (!arguments.isEmpty()) QCOMPARE(argumentsOfTop(navigator()), arguments);
        QStringList openedTexts;
        for (const QUrl &url : m_urls.opened) openedTexts.append(url.toString());
        QCOMPARE(openedTexts, opened);
        // Addresses opened through navigateTo() are logged as "launch_url_route", while a plain
        // launchLink() logs "launch_url". The equal counts below show that no address leaves
        // unlogged and none is logged twice.
        for (const Launch &launch : launches()) QCOMPARE(launch.event, QStringLiteral("launch_url_route"));
        QCOMPARE(launches().size(), opened.size());
    }

    void noticeActionLogsItsEvent()
    {
        standOnContact();
        navigateTo(QStringLiteral("notice"), top());
        QList<QVariantMap> logged;
        for (const auto &event : platform::AnalyticsRecorder::instance().events())
            if (event.name == QLatin1String("show_all_notices")) logged.append(event.parameters);
        // The expected list holds one empty map: the event is logged exactly once and carries no
        // parameters.
        QCOMPARE(logged, QList<QVariantMap>{QVariantMap()});
    }

    void navigateToNeedsAContext()
    {
        standOnContact();
        // The widget is how navigateTo() finds its navigator. With null the call returns without
        // effect, even for a name that is otherwise valid.
        navigateTo(QStringLiteral("faq"), nullptr);
        QCOMPARE(pageNames(navigator()).size(), 3);
    }

    void logoutSignsOutAndPopsWhenReplacing()
    {
        standOnContact();
        // The account service's own sign-out is tested with the account; here, that the action reaches it.
        test::FakeKitSeam seam;
        // Taken before the call, since replacing pops this page. Afterwards the pointer is only
        // compared and never followed, so it does not matter whether the page still exists.
        QWidget *contact = top();
        NavigateOptions options;
        options.replace = true;
        navigateTo(QStringLiteral("logout"), contact, options);
        QCOMPARE(seam.calls, QStringList{"signOut"});
        QCOMPARE(seam.contexts, QList<QWidget *>{contact});
        QCOMPARE(pageNames(navigator()), (QStringList{"HomePage", "AccountPage"}));
    }

    // "leaves" means the link is handed to the desktop. A row with an empty page and leaves false
    // expects the link to be ignored altogether: no navigation, no launch, no event.
    void openLinkRoutesAndSchemes_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("page"); // the new top page; empty: the stack stays
        QTest::addColumn<bool>("leaves");
        // The leading "#" is optional: "#faq" and the bare "about" both resolve as route names,
        // and an alias works after the "#" as well.
        QTest::newRow("#route") << "#faq"
                                << "FaqPage" << false;
        QTest::newRow("route name") << "about"
                                    << "AboutPage" << false;
        QTest::newRow("alias after #") << "#top-sites"
                                       << "TopSitesPage" << false;
        QTest::newRow("neither") << "#nowhere"
                                 << "" << false;
        QTest::newRow("https") << "https://help.example/x"
                               << "" << true;
        QTest::newRow("http") << "http://help.example/x"
                              << "" << true;
        QTest::newRow("mailto") << "mailto:help@zatra.example"
                                << "" << true;
        QTest::newRow("mailto with a subject and a visible copy") << "mailto:help@zatra.example?subject=Hi&cc=me@zatra.example"
                                                                  << "" << true;
        QTest::newRow("mailto attaching a file") << "mailto:help@zatra.example?attach=/home/u/.ssh/id_rsa"
                                                 << "" << false;
        // Parameter names are compared after percent-decoding and without regard to case:
        // "%41ttachment" decodes to "Attachment" and is refused like the plain "attach" above. A
        // subject and a visible copy, in contrast, pass.
        QTest::newRow("mailto attaching, in other letters and encoded") << "mailto:help@zatra.example?%41ttachment=file:///etc/shadow"
                                                                        << "" << false;
        QTest::newRow("mailto with hidden recipients") << "mailto:help@zatra.example?body=hi&BCC=spy@other.example"
                                                       << "" << false;
        QTest::newRow("https with user and password") << "https://user:pw@help.example/x"
                                                      << "" << false;
        // All text before the "@" is the user name, so the host here is other.example although the
        // link seems to begin with another one. Links with user info are refused whatever the
        // host.
        QTest::newRow("https with a user that looks like a host") << "https://zatra.example@other.example/"
                                                                  << "" << false;
        QTest::newRow("tel") << "tel:+123"
                             << "" << false;
        QTest::newRow("script") << "javascript:alert(1)"
                                << "" << false;
        QTest::newRow("local file") << "file:///etc/passwd"
                                    << "" << false;
        QTest::newRow("private scheme naming a route") << "zatra://faq"
                                                       << "" << false;
        // An accepted scheme is not enough: this address parses with an empty host and stays in
        // the app.
        QTest::newRow("https without host") << "https:///x"
                                            << "" << false;
        QTest::newRow("empty") << ""
                               << "" << false;
    }

    void openLinkRoutesAndSchemes()
    {
        QFETCH(QString, link);
        QFETCH(QString, page);
        QFETCH(bool, leaves);
        standOnContact();
        // The task is awaited to its end, so the checks below can compare at once instead of
        // polling.
        test::await(openLink(link));
        QCOMPARE(top()->objectName(), page.isEmpty() ? QStringLiteral("ContactPage") : page);
        QCOMPARE(m_urls.opened.size(), leaves ? 1 : 0);
        // canOpenLink() answers only for links that leave the app. It is false for "#faq",
        // although openLink() does navigate there.
        QCOMPARE(canOpenLink(link), leaves);
        if (leaves) QCOMPARE(m_urls.opened.first(), QUrl(link));
        QCOMPARE(launches().size(), leaves ? 1 : 0);
    }

    void launchLinkReportsAddressWithoutQuery_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("url");
        // The reported address keeps scheme, host, path and an unusual port, and loses query and
        // fragment: port 8443 stays and "?q=1#frag" goes. In the next row 443 is dropped, being
        // the default for https.
        QTest::newRow("own port") << "https://help.example:8443/path/to?q=1#frag"
                                  << "https://help.example:8443/path/to";
        QTest::newRow("default port") << "https://help.example:443/path"
                                      << "https://help.example/path";
        QTest::newRow("http") << "http://help.example/"
                              << "http://help.example/";
    }

    void launchLinkReportsAddressWithoutQuery()
    {
        QFETCH(QString, link);
        QFETCH(QString, url);
        LinkOptions options;
        // Extra parameters are logged in the same event, beside the "url" that the launch adds
        // itself.
        options.params = {{QStringLiteral("place"), QStringLiteral("menu")}};
        QVERIFY(test::await(launchLink(link, options)));
        const auto events = platform::AnalyticsRecorder::instance().events();
        QCOMPARE(events.last().name, QStringLiteral("launch_url"));
        QCOMPARE(events.last().parameters.value(QStringLiteral("url")).toString(), url);
        QCOMPARE(events.last().parameters.value(QStringLiteral("place")).toString(), QStringLiteral("menu"));

        // An empty type logs nothing; the launch still happens.
        const qsizetype logged = launches().size();
        options.type = QString();
        QVERIFY(test::await(launchLink(link, options)));
        QCOMPARE(launches().size(), logged);
        // Both launches of this test reached the handler: the logged one and the one with the
        // empty type.
        QCOMPARE(m_urls.opened.size(), 2);
    }

    void userValuesOnlyForTheServiceDomain_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("fromAppLink");
        QTest::addColumn<QString>("opened");
        // Values in double braces are filled in from the signed-in user, here 42 for the uid and
        // t0ken for the token, when the host is the service domain or a subdomain of it.
        QTest::newRow("own domain") << "https://zatra.example/u/{{uid}}?t={{token}}&l={{lang}}" << false
                                    << "https://zatra.example/u/42?t=t0ken&l=en";
        QTest::newRow("subdomain") << "https://pay.zatra.example/?t={{token}}" << false << "https://pay.zatra.example/?t=t0ken";
        // For another host the personal values turn into empty text, so the braces do not reach
        // the address either. The language is not personal and is still filled in as "en".
        QTest::newRow("other domain") << "https://other.example/?t={{token}}&n={{name}}&l={{lang}}" << false
                                      << "https://other.example/?t=&n=&l=en";
        // The domain has to end the host name. Here it stands at the start and more labels follow,
        // so the host counts as foreign.
        QTest::newRow("look-alike domain") << "https://zatra.example.evil/?t={{token}}" << false << "https://zatra.example.evil/?t=";
        // The source counts as well as the host: the same domain gets no token when the link came
        // in as an app link.
        QTest::newRow("from an app link") << "https://zatra.example/?t={{token}}" << true << "https://zatra.example/?t=";
    }

    void userValuesOnlyForTheServiceDomain()
    {
        QFETCH(QString, link);
        QFETCH(bool, fromAppLink);
        QFETCH(QString, opened);
        // Static state that outlives the root, so it is set for the domain check here and reset as
        // the last step.
        RemoteState::officialWebDomain = QStringLiteral("zatra.example");
        m_root->accountService()->setUser(signedInUser());
        LinkOptions options;
        options.source = fromAppLink ? LinkSource::appLink : LinkSource::server;
        test::await(openLink(link, options));
        // A foreign host does not stop the launch. The address opens either way, only without the
        // user's values.
        QCOMPARE(m_urls.opened.size(), 1);
        QCOMPARE(m_urls.opened.first().toString(QUrl::FullyEncoded), opened);
        // The reported address never holds the token, even where the link does.
        for (const Launch &launch : launches())
            QVERIFY2(!launch.url.contains(QStringLiteral("t0ken")) && !launch.url.contains(QStringLiteral("42")), qPrintable(launch.url));
        RemoteState::officialWebDomain.reset();
    }

    // The first path segment, "open", "launchapp" or "launch", is cut off and the rest, with query
    // and fragment, becomes the router location. An app version outside min_version or max_version
    // leads to the fallback, or to home when none is given.
    void appLinkPathsAndVersionBounds_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QStringList>("pages");
        QTest::addColumn<QString>("location");
        const QString app = AppConfig::appVersion();
        QTest::newRow("open with query") << "https://zatra.example/open/faq?title=Help" << QStringList{"HomePage", "FaqPage"}
                                         << "/faq?title=Help";
        QTest::newRow("launchapp") << "https://zatra.example/launchapp/about" << QStringList{"HomePage", "AboutPage"} << "/about";
        QTest::newRow("launch") << "https://zatra.example/launch/setting" << QStringList{"HomePage", "SettingsPage"} << "/setting";
        QTest::newRow("empty path") << "https://zatra.example" << QStringList{"HomePage"} << "/";
        QTest::newRow("only open") << "https://zatra.example/open" << QStringList{"HomePage"} << "/";
        QTest::newRow("fragment kept") << "https://zatra.example/open/faq#part" << QStringList{"HomePage", "FaqPage"} << "/faq#part";
        QTest::newRow("unknown page") << "https://zatra.example/open/nowhere" << QStringList{"NotFoundPage"} << "/nowhere";
        // The fallback is percent-encoded inside the query: "/contact%3Fx%3D1" decodes to
        // "/contact?x=1", so it can bring a query of its own.
        QTest::newRow("too old: fallback") << "https://zatra.example/open/faq?min_version=999.0.0&fallback=/contact%3Fx%3D1"
                                           << QStringList{"HomePage", "ContactPage"} << "/contact?x=1";
        QTest::newRow("too old: home") << "https://zatra.example/open/faq?min_version=999.0.0" << QStringList{"HomePage"} << "/";
        QTest::newRow("too new") << "https://zatra.example/open/faq?max_version=0.0.1&fallback=/about"
                                 << QStringList{"HomePage", "AboutPage"} << "/about";
        // Both bounds equal the running version, read at run time so that the row survives a
        // version change. The link passes, and the bounds stay in the location as ordinary query
        // parameters.
        QTest::newRow("bounds are inclusive") << QStringLiteral("https://zatra.example/open/faq?min_version=%1&max_version=%1").arg(app)
                                              << QStringList{"HomePage", "FaqPage"}
                                              << QStringLiteral("/faq?min_version=%1&max_version=%1").arg(app);
        // "%5B" decodes to "[", which makes the fallback an invalid URL. The bounds are then not
        // applied: the link opens its own page although version 999 is not reached.
        QTest::newRow("fallback that is no URL") << "https://zatra.example/open/faq?min_version=999&fallback=http://%5B"
                                                 << QStringList{"HomePage", "FaqPage"} << "/faq?min_version=999&fallback=http://%5B";
    }

    void appLinkPathsAndVersionBounds()
    {
        QFETCH(QString, link);
        QFETCH(QStringList, pages);
        QFETCH(QString, location);
        AppRouter::initCompleter().complete();
        // Starting on /account makes a link that went home distinguishable from one that did
        // nothing, as the latter would leave AccountPage on the stack.
        router()->go(QStringLiteral("/account"));
        deepLinkDispatcher(QUrl(link));
        QTRY_COMPARE(pageNames(navigator()), pages);
        QCOMPARE(navigator()->currentRoute()->location, location);
        QVERIFY(m_urls.opened.isEmpty());
    }

    // Each "push" value names a page to put on the current stack, and a parameter for it is
    // written as name, dash, parameter: "faq-title=Help" reaches FaqPage as title "Help".
    void pushedPagesTakeTheirParameters_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("pages");
        QTest::addColumn<QVariantMap>("arguments");
        QTest::newRow("faq with title") << "push=faq&faq-title=Help" << QStringList{"HomePage", "AccountPage", "FaqPage"}
                                        << QVariantMap{{"title", "Help"}, {"contain", false}};
        // In a link the alias does not bring its type, unlike in navigateTo(). NodesPage gets no
        // type and tab 0 until "nodesVip-type=vip" is given, as in the next row.
        QTest::newRow("alias without its type")
            << "push=nodesVip" << QStringList{"HomePage", "AccountPage", "NodesPage"} << QVariantMap{{"tab", 0}};
        QTest::newRow("alias with its type") << "push=nodesVip&nodesVip-type=vip" << QStringList{"HomePage", "AccountPage", "NodesPage"}
                                             << QVariantMap{{"type", "vip"}, {"tab", 2}};
        QTest::newRow("two pushes in order") << "push=faq&push=about" << QStringList{"HomePage", "AccountPage", "FaqPage", "AboutPage"}
                                             << QVariantMap{};
        QTest::newRow("empty push") << "push=" << QStringList{"HomePage", "AccountPage"} << QVariantMap{};
        // Four rounds of two pages make the eight that are accepted, on top of the two already
        // there. The ninth push, another faq, is dropped, so AboutPage ends on top.
        QStringList eight{"HomePage", "AccountPage"};
        for (int i = 0; i < 4; ++i)
            eight << "FaqPage"
                  << "AboutPage";
        QTest::newRow("nine pushes: the first eight")
            << "push=faq&push=about&push=faq&push=about&push=faq&push=about&push=faq&push=about&push=faq" << eight << QVariantMap{};
    }

    void pushedPagesTakeTheirParameters()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, pages);
        QFETCH(QVariantMap, arguments);
        AppRouter::initCompleter().complete();
        router()->go(QStringLiteral("/account"));
        deepLinkDispatcher(QUrl(QStringLiteral("https://zatra.example/open/push?") + query));
        QTRY_COMPARE(pageNames(navigator()), pages);
        if (!arguments.isEmpty()) QCOMPARE(argumentsOfTop(navigator()), arguments);
    }

    void pushedContactNamesOpenTheirConfiguredLinks()
    {
        AppRouter::initCompleter().complete();
        // The name "telegram" is looked up under "contact_telegram", so the entry has to be
        // present before the link is dispatched.
        appConfig().remoteConfig.insert(QStringLiteral("contact_telegram"), QStringLiteral("https://t.example/zatra"));
        router()->go(QStringLiteral("/account"));
        // A contact name is looked up; other names are not, even when the lookup knows them.
        deepLinkDispatcher(QUrl(QStringLiteral("https://zatra.example/open/push?push=telegram&push=website&push=faq")));
        QTRY_COMPARE(pageNames(navigator()), (QStringList{"HomePage", "AccountPage", "FaqPage"}));
        QCOMPARE(m_urls.opened, QList<QUrl>{QUrl(QStringLiteral("https://t.example/zatra"))});
    }

    void oneLinkHandsOutOneAddress()
    {
        AppRouter::initCompleter().complete();
        router()->go(QStringLiteral("/account"));
        // The first address leaves, and the page named after it is still pushed. Only the second
        // address is dropped, so the limit applies to outside addresses and not to the pushes as a
        // whole.
        deepLinkDispatcher(
            QUrl(QStringLiteral("https://zatra.example/open/push?push=https://a.example/1&push=faq&push=https://b.example/2")));
        QTRY_COMPARE(pageNames(navigator()), (QStringList{"HomePage", "AccountPage", "FaqPage"}));
        QTRY_COMPARE(m_urls.opened.size(), 1);
        QCOMPARE(m_urls.opened.first(), QUrl(QStringLiteral("https://a.example/1")));
        // The second address would follow within the same turn of the dispatch.
        test::expectNothingFor(50, "a second outside address");
        QCOMPARE(m_urls.opened.size(), 1);
    }

    void pushedWebAddressLeavesWithoutUserValues()
    {
        AppRouter::initCompleter().complete();
        // Domain and user are both set up so that the token would be filled in for a link from the
        // server. That it is absent below therefore comes from the link's source alone.
        RemoteState::officialWebDomain = QStringLiteral("zatra.example");
        m_root->accountService()->setUser(signedInUser());
        router()->go(QStringLiteral("/account"));
        // Encoded as a whole, so that the target's own "?" and "=" travel inside the single push
        // value.
        const QString target = QString::fromUtf8(QUrl::toPercentEncoding(QStringLiteral("https://zatra.example/p?t={{token}}")));
        deepLinkDispatcher(QUrl(QStringLiteral("https://zatra.example/open/push?push=") + target));
        QTRY_COMPARE(m_urls.opened.size(), 1);
        QVERIFY(!m_urls.opened.first().toString().contains(QStringLiteral("t0ken")));
        QCOMPARE(launches().first().event, QStringLiteral("launch_url_route"));
        QCOMPARE(pageNames(navigator()), (QStringList{"HomePage", "AccountPage"}));
        RemoteState::officialWebDomain.reset();
    }

    void launchLinkGoesPastTheHoldWithItsQuery()
    {
        // As the launch sequence will: the launch link with the first flag, then the completer.
        deepLinkDispatcher(QUrl(QStringLiteral("https://zatra.example/open/push?push=faq&faq-title=Help")), DispatchOptions{.first = true});
        // The first flag lets the link reach home before the completer is done, but its pushes
        // wait in the location's query. FaqPage appears only after complete().
        QTRY_COMPARE(pageNames(navigator()), QStringList{"HomePage"});
        QCOMPARE(navigator()->currentRoute()->location, QStringLiteral("/?push=faq&faq-title=Help"));
        AppRouter::initCompleter().complete();
        QTRY_COMPARE(pageNames(navigator()), (QStringList{"HomePage", "FaqPage"}));
        QCOMPARE(argumentsOfTop(navigator()), (QVariantMap{{"title", "Help"}, {"contain", false}}));
    }

    void launchLinkKeepsThePageParameters()
    {
        // A link that names a page directly needs no completer when it is the first one. Its query
        // values become page arguments, with "contain=on" read as the boolean true.
        deepLinkDispatcher(QUrl(QStringLiteral("https://zatra.example/open/faq?title=Help&contain=on")), DispatchOptions{.first = true});
        QTRY_COMPARE(pageNames(navigator()), (QStringList{"HomePage", "FaqPage"}));
        QCOMPARE(argumentsOfTop(navigator()), (QVariantMap{{"title", "Help"}, {"contain", true}}));
    }

    void sameRouteAgainGoesHomeFirst()
    {
        AppRouter::initCompleter().complete();
        router()->go(QStringLiteral("/faq?title=Old"));
        // Guarded: a new page may be built at the address the old one freed.
        const QPointer<QWidget> oldPage = top();
        QSignalSpy stack(navigator(), &Navigator::stackChanged);
        deepLinkDispatcher(QUrl(QStringLiteral("https://zatra.example/open/faq?title=New")));
        // Compared without waiting: the step to home happens inside the dispatch call, and the new
        // page comes only once the event loop runs, in the polling check below. Going home in
        // between is what gives the new title a page of its own.
        QCOMPARE(pageNames(navigator()), QStringList{"HomePage"});
        QTRY_COMPARE(argumentsOfTop(navigator()).value(QStringLiteral("title")), QVariant(QStringLiteral("New")));
        QVERIFY(oldPage.isNull() || top() != oldPage.data());
        QCOMPARE(pageNames(navigator()), (QStringList{"HomePage", "FaqPage"}));
    }

    void runningAppLinksWaitForStartUp()
    {
        // What a second start hands over reaches the running app through the app-links listener.
        platform::AppLinks::shared().handleLink(QUrl(QStringLiteral("https://zatra.example/open/faq?title=Later")));
        // This link and the next two name AboutPage but do not qualify, by private scheme, by
        // plain http and by foreign domain. Their absence from the final stack shows that they
        // were dropped, while the first link was kept until start-up ended.
        platform::AppLinks::shared().handleLink(QUrl(QStringLiteral("zatra://open/about")));
        platform::AppLinks::shared().handleLink(QUrl(QStringLiteral("http://zatra.example/open/about")));
        platform::AppLinks::shared().handleLink(QUrl(QStringLiteral("https://any.example/open/about")));
        QCOMPARE(pageNames(navigator()), QStringList{"LoadingScreen"});
        AppRouter::initCompleter().complete();
        QTRY_COMPARE(pageNames(navigator()), (QStringList{"HomePage", "FaqPage"}));
        QCOMPARE(argumentsOfTop(navigator()).value(QStringLiteral("title")), QVariant(QStringLiteral("Later")));
    }

    // Only the service's domains (the installation's "appLinkDomains"), any
    // subdomain, under "/open" hand links to the app.
    void appLinksComeFromTheServiceDomains_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QStringList>("domains"); // the setting, none when empty
        QTest::addColumn<bool>("appLink");
        QTest::newRow("the demo's domain") << "https://zatra.example/open/faq" << QStringList() << true;
        QTest::newRow("a subdomain") << "https://www.ZATRA.example/open" << QStringList() << true;
        QTest::newRow("any other address") << "https://any.example/push?push=logout" << QStringList() << false;
        QTest::newRow("another domain under /open") << "https://any.example/open/faq" << QStringList() << false;
        // Domains are matched on whole labels and at the end of the host: a longer last label does
        // not count, nor does the domain followed by further labels.
        QTest::newRow("a name that only ends alike") << "https://evilzatra.example/open/faq" << QStringList() << false;
        QTest::newRow("the domain as a subdomain of another") << "https://zatra.example.any.example/open" << QStringList() << false;
        QTest::newRow("outside /open") << "https://zatra.example/push?push=logout" << QStringList() << false;
        // The path is matched by whole segments, so "/open" and what lies below it qualify and
        // "/opener" does not.
        QTest::newRow("a path that only begins alike") << "https://zatra.example/opener" << QStringList() << false;
        QTest::newRow("with user info") << "https://any.example@zatra.example/open" << QStringList() << false;
        QTest::newRow("plain http") << "http://zatra.example/open/faq" << QStringList() << false;
        QTest::newRow("a configured domain") << "https://links.partner.example/open/faq" << QStringList{"Partner.example"} << true;
        // A configured list replaces the built-in domain instead of adding to it.
        QTest::newRow("the demo's, once others are configured")
            << "https://zatra.example/open/faq" << QStringList{".partner.example"} << false;
    }
    void appLinksComeFromTheServiceDomains()
    {
        QFETCH(QString, link);
        QFETCH(QStringList, domains);
        QFETCH(bool, appLink);
        QTemporaryFile settings;
        if (!domains.isEmpty()) {
            QVERIFY(settings.open());
            settings.write(QJsonDocument(QJsonObject{{"appLinkDomains", QJsonArray::fromStringList(domains)}}).toJson());
            // Closing writes the buffered text out before reload() reads it. The file itself stays
            // on disk until the QTemporaryFile is destroyed.
            settings.close();
            qputenv("ZATRA_SETTINGS", settings.fileName().toLocal8Bit());
            platform::InstallSettings::reload();
        }
        // The answer is stored and compared only after the settings are restored. A failing
        // comparison returns at once and would otherwise leave the changed domains to the tests
        // that follow.
        const bool got = isAppLink(QUrl(link));
        if (!domains.isEmpty()) {
            qunsetenv("ZATRA_SETTINGS");
            platform::InstallSettings::reload();
        }
        QCOMPARE(got, appLink);
    }

    void launchLinkBecomesTheInitialAppLink()
    {
        // The root from init() was built without an initial link. Since the link is read during
        // construction, it has to be set before each new root, and the router state is made fresh
        // so that nothing from the first root remains.
        delete m_root;
        locator().makeFreshState<RouterState>();
        platform::AppLinks::shared().setInitialLink(QUrl(QStringLiteral("zatra://open/faq")));
        m_root = new AppRoot;
        // A link that is no app link is not kept: the initial location falls back to "/".
        QCOMPARE(AppRouter::initialAppLink(), QUrl(QStringLiteral("/")));
        delete m_root;
        platform::AppLinks::shared().setInitialLink(QUrl(QStringLiteral("https://zatra.example/open/faq?title=Help")));
        m_root = new AppRoot;
        QCOMPARE(AppRouter::initialAppLink(), QUrl(QStringLiteral("https://zatra.example/open/faq?title=Help")));
    }
};

ZATRA_TEST_MAIN(TstNavigation)
#include "tst_navigation.moc"
