/*
 * Checks routing from the table up to the pages on screen. The first tests ask AppRouter and
 * resolvePageRequest() directly how a location becomes a chain of routes, a page name and typed
 * arguments. The later ones drive the Router of a fresh AppRoot and read the result from its
 * Navigator: the hold during start-up, redirects, kept and rebuilt pages, back controls and pages
 * that fail. A fresh root stands on /init with navigation held, so a test that wants ordinary
 * navigation completes AppRouter::initCompleter() first.
 */
#include "account/account_service.h"
#include "app/app_constants.h"
#include "app/app_root.h"
#include "app/app_router.h"
#include "app/loading_screen.h"
#include "app/not_found_page.h"
#include "app/page_for_route.h"
#include "app/router.h"
#include "core/app/app_context.h"
#include "routes/route_names.h"
#include "support/app_root_fixture.h"
#include "support/options.h"
#include "support/placeholder_page.h"
#include "support/result_probe.h"
#include "support/test_environment.h"
#include "support/test_main.h"
#include "ui/back_button.h"
#include "ui/navigator.h"
#include "ui/page_registry.h"
#include "ui/page_scaffold.h"
#include "ui/popup_dialog.h"
#include "ui/rounded_progress_bar.h"
#include "ui/ui_constants.h"

#include <QLabel>
#include <QPushButton>

using namespace zatra;
using zatra::test::argumentsOfTop;
using zatra::test::describeArguments;
using zatra::test::pageNames;
using zatra::test::PlaceholderPage;
using zatra::test::signedInUser;
using zatra::test::with;

namespace {

// The extra that lets a navigation through the start-up hold. The value has to be a real bool: the
// text "true" under the same key is refused, as startsOnInitAndHoldsEveryNavigationThere() shows.
QVariantMap initialized() { return {{initializedExtraKey, true}}; }

} // namespace

class TstRouter : public QObject {
    Q_OBJECT

    AppRoot *m_root = nullptr;

    Router *router() const { return m_root->router(); }
    Navigator *navigator() const { return m_root->navigator(); }

private Q_SLOTS:
    // Leaves the init completer open, so each function begins on the loading screen.
    void init() { m_root = test::freshAppRoot(); }

    // Qt Test also calls this after a check has failed, so a test function can return early
    // without leaving its root to the next one.
    void cleanup()
    {
        delete m_root;
        m_root = nullptr;
    }

    // A chain runs from the bottom page of the stack to the leaf: "/faq" gives home, then faq. A
    // path matches only as a whole and with its exact case, so "/FAQ" and "/faq/more" both give an
    // empty chain.
    void routeTableMatchesLocations_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("chain"); // builder names, top first; empty when nothing matches
        QTest::addColumn<QString>("leafPattern");

        QTest::newRow("init") << "/init" << QStringList{"init"} << "/init";
        QTest::newRow("home root") << "/" << QStringList{"home"} << "/";
        QTest::newRow("home alias") << "/home" << QStringList{"home"} << "/home";
        QTest::newRow("child stacks on home") << "/faq" << QStringList{"home", "faq"} << "/faq";
        QTest::newRow("camel-case child") << "/shareHistory" << QStringList{"home", "shareHistory"} << "/shareHistory";
        QTest::newRow("case matters") << "/FAQ" << QStringList{} << "";
        QTest::newRow("deeper than any route") << "/faq/more" << QStringList{} << "";
        QTest::newRow("no such route") << "/nowhere" << QStringList{} << "";
    }

    void routeTableMatchesLocations()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, chain);
        QFETCH(QString, leafPattern);
        const QList<RouteMatch> matches = AppRouter::match(path);
        QStringList builders;
        for (const RouteMatch &match : matches) builders.append(match.route->builderName);
        QCOMPARE(builders, chain);
        // The last match is the leaf. With no match the list is empty and last() must not be
        // called on it.
        if (!matches.isEmpty()) QCOMPARE(matches.last().fullPath, leafPattern);
    }

    void routeNamesAndTheirLocations()
    {
        // Every child of "/" is reached at "/" + its name, in the table's order.
        const std::vector<Route> &table = AppRouter::routeTable();
        QCOMPARE(table.size(), size_t(3));
        QCOMPARE(table.at(0).path, QStringLiteral("/init"));
        QCOMPARE(table.at(1).path, QStringLiteral("/home"));
        // "/home" is an alias without a name. That is why the name home leads to "/" further down,
        // and why a test that lands on the alias finds no route name.
        QVERIFY(!table.at(1).name.has_value());
        QCOMPARE(table.at(2).path, QStringLiteral("/"));
        QStringList children;
        for (const Route &child : table.at(2).children) {
            // The name is read without a check, so a child of "/" must have one.
            children.append(*child.name);
            QCOMPARE(AppRouter::locationOfName(*child.name), std::optional<QString>(QLatin1Char('/') + *child.name));
        }
        // The route table as the product defines it, written out here on purpose.
        const QStringList expected{"login",   "code", "register", "nodes",   "menu",      "account", "share",  "shareHistory", "refer",
                                   "contact", "faq",  "topSites", "setting", "languages", "country", "unbind", "about"};
        // The order counts as well as the names: a new child route has to be added to the expected
        // list at the same position as in the table.
        QCOMPARE(children, expected);
        QCOMPARE(AppRouter::locationOfName(route_names::home), std::optional<QString>(QStringLiteral("/")));
        QCOMPARE(AppRouter::locationOfName(QStringLiteral("nowhere")), std::nullopt);
    }

    // The route name alone chooses the page, and the location only supplies query parameters:
    // "FAQ" with "/faq" still ends on NotFoundPage. An argument left out of the expected map is
    // one the page must not receive, which differs from an empty text such as the name in "code
    // defaults".
    void pageAndArgumentsForRoute_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QVariant>("extra");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QVariantMap>("arguments");

        // Wraps the entries in a QVariant, as the extra column needs it, and also serves for
        // nested values such as the phone.
        const auto map = [](std::initializer_list<std::pair<QString, QVariant>> entries) {
            QVariantMap result;
            for (const auto &[key, value] : entries) result.insert(key, value);
            return QVariant(result);
        };
        // The same entries as a plain QVariantMap, because Qt Test wants the streamed type to
        // match the arguments column exactly.
        const auto args = [&](std::initializer_list<std::pair<QString, QVariant>> entries) { return map(entries).toMap(); };

        QTest::newRow("init") << "init"
                              << "/init" << QVariant() << "LoadingScreen" << QVariantMap{};
        QTest::newRow("home") << "home"
                              << "/" << QVariant() << "HomePage" << QVariantMap{};
        QTest::newRow("menu") << "menu"
                              << "/menu" << QVariant() << "SideMenu" << QVariantMap{};
        QTest::newRow("topSites") << "topSites"
                                  << "/topSites" << QVariant() << "TopSitesPage" << QVariantMap{};
        QTest::newRow("shareHistory") << "shareHistory"
                                      << "/shareHistory" << QVariant() << "PointsHistoryPage" << QVariantMap{};
        QTest::newRow("unknown name") << "nowhere"
                                      << "/nowhere" << QVariant() << "NotFoundPage" << QVariantMap{};
        QTest::newRow("name is case-sensitive") << "FAQ"
                                                << "/faq" << QVariant() << "NotFoundPage" << QVariantMap{};

        // The text "on" counts as true. Without the parameter contain is false, while a missing
        // title stays absent.
        QTest::newRow("faq from query") << "faq"
                                        << "/faq?title=Help&contain=on" << QVariant() << "FaqPage"
                                        << args({{"title", "Help"}, {"contain", true}});
        QTest::newRow("faq plain") << "faq"
                                   << "/faq" << QVariant() << "FaqPage" << args({{"contain", false}});
        QTest::newRow("faq query plus is a space")
            << "faq"
            << "/faq?title=Get+help" << QVariant() << "FaqPage" << args({{"title", "Get help"}, {"contain", false}});
        // Values from the extra are turned into the argument's type, so the number 5 arrives as
        // the text "5". An extra that is a map is read in place of the query, while one that is no
        // map leaves the query in use.
        QTest::newRow("faq extra wins over query")
            << "faq"
            << "/faq?title=Query" << map({{"title", 5}, {"contain", true}}) << "FaqPage" << args({{"title", "5"}, {"contain", true}});
        QTest::newRow("faq extra that is no map reads the query")
            << "faq"
            << "/faq?title=Query" << QVariant(QStringLiteral("x")) << "FaqPage" << args({{"title", "Query"}, {"contain", false}});

        // prev is taken from the extra only. The x in the query is ignored and prev falls back to
        // the route's own name, login.
        QTest::newRow("login prev never from query")
            << "login"
            << "/login?prev=x&name=bob" << QVariant() << "LoginPage" << args({{"name", "bob"}, {"prev", "login"}});
        QTest::newRow("login prev from extra") << "login"
                                               << "/login" << map({{"prev", "account"}, {"password", 1234}}) << "LoginPage"
                                               << args({{"password", "1234"}, {"prev", "account"}});

        QTest::newRow("code defaults") << "code"
                                       << "/code" << QVariant() << "AccountEntryPage"
                                       << args({{"type", "register"}, {"name", ""}, {"prev", "code"}});
        // The phone is put together from its parts: dial code 1 and number 5550101 give
        // "+15550101", and the dial code itself becomes "+1". isPhone is read without regard to
        // case, so TRUE is true.
        QTest::newRow("code phone from its parts")
            << "code"
            << "/code?type=reset&name=a&phone=5550101&isoCode=US&dialCode=1&isPhone=TRUE" << QVariant() << "AccountEntryPage"
            << args({{"type", "reset"},
                     {"name", "a"},
                     {"prev", "code"},
                     {"phone", map({{"phone", "+15550101"}, {"isoCode", "US"}, {"dialCode", "+1"}})},
                     {"isPhone", true}});
        // A finished PhoneValue is passed on unchanged: no plus sign is added to 777 or 44, and
        // the separate isoCode US does not replace its GB.
        QTest::newRow("code phone value passed whole")
            << "code"
            << "/code"
            << map({{"phone", QVariant::fromValue(PhoneValue{QStringLiteral("777"), QStringLiteral("GB"), QStringLiteral("44")})},
                    {"isoCode", "US"}})
            << "AccountEntryPage"
            << args({{"type", "register"},
                     {"name", ""},
                     {"prev", "code"},
                     {"phone", map({{"phone", "777"}, {"isoCode", "GB"}, {"dialCode", "44"}})}});

        // Anything but a digit is dropped from the code, so "12-34 5a" becomes "12345".
        QTest::newRow("register code keeps digits only")
            << "register"
            << "/register" << map({{"code", "12-34 5a"}}) << "RegisterPage"
            << args({{"type", "register"}, {"name", ""}, {"prev", "register"}, {"code", "12345"}});
        QTest::newRow("register isPhone text 0 is false")
            << "register"
            << "/register" << map({{"isPhone", "0"}}) << "RegisterPage"
            << args({{"type", "register"}, {"name", ""}, {"prev", "register"}, {"isPhone", false}});
        // A code without a digit, here x, ends up as an empty text and is not absent. sub=1 counts
        // as true.
        QTest::newRow("register from query")
            << "register"
            << "/register?sub=1&referral=abc&code=x&type=guest" << QVariant() << "RegisterPage"
            << args({{"type", "guest"}, {"name", ""}, {"prev", "register"}, {"code", ""}, {"referral", "abc"}, {"sub", true}});

        // The type selects the tab by exact text: regular gives 1, vip gives 2, and anything else
        // or nothing gives 0. An unmatched type such as VIP is still handed to the page as
        // written.
        QTest::newRow("nodes vip") << "nodes"
                                   << "/nodes?type=vip" << QVariant() << "NodesPage" << args({{"type", "vip"}, {"tab", 2}});
        QTest::newRow("nodes regular") << "nodes"
                                       << "/nodes" << map({{"type", "regular"}}) << "NodesPage" << args({{"type", "regular"}, {"tab", 1}});
        QTest::newRow("nodes VIP is no tab") << "nodes"
                                             << "/nodes?type=VIP" << QVariant() << "NodesPage" << args({{"type", "VIP"}, {"tab", 0}});
        QTest::newRow("nodes no type") << "nodes"
                                       << "/nodes" << QVariant() << "NodesPage" << args({{"tab", 0}});

        const QVariantList tokens{map({{"token", "a"}}), map({{"token", "b"}})};
        // Functions cannot be compared, so the expected map says only that a callback is there,
        // with login as true.
        const DevicesLoginCallback login{[](std::optional<QString>) -> QCoro::Task<> { co_return; }};
        QTest::newRow("unbind from extra") << "unbind"
                                           << "/unbind" << map({{"tokens", tokens}, {"login", QVariant::fromValue(login)}}) << "DevicesPage"
                                           << args({{"tokens", tokens}, {"login", true}});
        // A list of numbers is no list of token maps and a text is no callback. Both arguments are
        // left out, without conversion and without failing the request.
        QTest::newRow("unbind wrong kinds are absent")
            << "unbind"
            << "/unbind" << map({{"tokens", QVariantList{1, 2}}, {"login", "later"}}) << "DevicesPage" << QVariantMap{};
        QTest::newRow("unbind never from query") << "unbind"
                                                 << "/unbind?tokens=a&login=b" << QVariant() << "DevicesPage" << QVariantMap{};
    }

    void pageAndArgumentsForRoute()
    {
        QFETCH(QString, name);
        QFETCH(QString, location);
        QFETCH(QVariant, extra);
        QFETCH(QString, page);
        QFETCH(QVariantMap, arguments);
        // Resolves the request without navigating, so neither the start-up hold nor the sign-in
        // redirect plays a part here.
        const PageRequest request = resolvePageRequest(name, NavigationState{QUrl(location), extra, {}, {}, {}});
        QCOMPARE(request.page, page);
        QCOMPARE(describeArguments(request.arguments), arguments);
    }

    // The logo is a future inside the arguments, so the page request is ready before the file has
    // been looked up, and the probe waits for the answer.
    void aboutPageGetsItsLogoResolved()
    {
        const PageRequest request = resolvePageRequest(route_names::about, NavigationState{QUrl(QStringLiteral("/about")), {}, {}, {}, {}});
        QCOMPARE(request.page, page_names::aboutPage);
        const auto &about = std::get<AboutArguments>(request.arguments);
        test::ResultProbe<QString> logo(about.logo.future());
        QVERIFY(logo.wait());
        // The brand has no logo per language; its plain logo is found and kept.
        QCOMPARE(logo.value(), QStringLiteral("assets/images/alias/zatra/logo.png"));
        // The answer is cached under the English file name, logo_en.png, although the value is the
        // plain logo.png.
        QCOMPARE(appConfig().assetCache.value(QStringLiteral("assets/images/alias/zatra/logo_en.png")), logo.value());
    }

    void startsOnInitAndHoldsEveryNavigationThere()
    {
        QCOMPARE(pageNames(navigator()), QStringList{"LoadingScreen"});
        auto *loading = qobject_cast<LoadingScreen *>(navigator()->topPage());
        QVERIFY(loading);
        // isVisibleTo() asks whether the bar would show along with the root, so the check does not
        // depend on the window being on screen.
        QVERIFY(loading->progressBar()->isVisibleTo(m_root));
        QCOMPARE(router()->currentPathPattern(), QStringLiteral("/init"));

        // A dialog the launch shows survives the held navigations.
        test::ResultProbe<QVariant> consent(
            showDialog(new PopupDialog(with<PopupOptions>([&](PopupOptions &o) { o.title = QStringLiteral("consent"); }))));
        // A child route, home, an unknown path and /init itself are treated alike while held.
        // Comparing the page pointer shows that the loading screen is kept, not built again.
        for (const QString &location : {QStringLiteral("/faq"), QStringLiteral("/"), QStringLiteral("/nowhere"), QStringLiteral("/init")}) {
            router()->go(location);
            QCOMPARE(navigator()->topPage(), loading);
            QCOMPARE(navigator()->pageCount(), 1);
        }
        // The flag as text does not open the hold.
        router()->go(QStringLiteral("/faq"), QVariantMap{{initializedExtraKey, QStringLiteral("true")}});
        QCOMPARE(navigator()->topPage(), loading);
        QCOMPARE(navigator()->modalCount(), 1);
        QVERIFY(!consent.done());

        // Pushing while held never stacks a second start-up page.
        test::ResultProbe<QVariant> pushed(router()->pushNamed(route_names::faq));
        // The push adds no page that could later return a result, so its future has to end by
        // itself; a caller waiting for it would otherwise hang.
        QVERIFY(pushed.wait());
        QCOMPARE(navigator()->pageCount(), 1);

        // The initialized flag lets the launch link through; the faq stands on home.
        router()->go(QStringLiteral("/faq?title=Help"), initialized());
        QCOMPARE(pageNames(navigator()), (QStringList{"HomePage", "FaqPage"}));
        // The title from the link is gone: the map that carries the flag counts as the extra and
        // is read in place of the query. A launch link that needs its parameters uses
        // NavigationOptions instead, as theLaunchLinkKeepsItsParameters() does.
        QCOMPARE(argumentsOfTop(navigator()), (QVariantMap{{"contain", false}}));
        // The navigation that gets through closes the open dialog. Its future ends with an invalid
        // QVariant, which means no answer was given.
        QVERIFY(consent.wait());
        QVERIFY(!consent.value().isValid());
        QVERIFY(router()->canPop());
        QCOMPARE(router()->currentPathPattern(), QStringLiteral("/faq"));
    }

    void theLaunchLinkKeepsItsParameters_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QVariantMap>("arguments");
        QTest::newRow("register") << "/register?code=12-34&referral=ann"
                                  << "RegisterPage"
                                  << QVariantMap{
                                         {"type", "register"}, {"name", ""}, {"prev", "register"}, {"code", "1234"}, {"referral", "ann"}};
        QTest::newRow("faq") << "/faq?title=Help&contain=on"
                             << "FaqPage" << QVariantMap{{"title", "Help"}, {"contain", true}};
        QTest::newRow("nodes") << "/nodes?type=vip"
                               << "NodesPage" << QVariantMap{{"type", "vip"}, {"tab", 2}};
    }

    // Sends the same location twice, first without and then with the launch option, so the option
    // alone makes the difference.
    void theLaunchLinkKeepsItsParameters()
    {
        QFETCH(QString, location);
        QFETCH(QString, page);
        QFETCH(QVariantMap, arguments);
        // Before start-up ends, only the launch link's own navigation gets through.
        router()->go(location);
        QCOMPARE(pageNames(navigator()), QStringList{"LoadingScreen"});
        // With the flag in the options the extra stays empty, and the query is still read:
        // code=12-34 reaches the page as "1234".
        NavigationOptions launch;
        launch.initialized = true;
        router()->go(location, {}, launch);
        QCOMPARE(navigator()->topPage()->objectName(), page);
        QCOMPARE(argumentsOfTop(navigator()), arguments);
    }

    // A page builder runs in the middle of go(), while the new stack is not finished. A push or
    // dialog asked for there has to wait until the go is done, or it would change a stack that is
    // about to be replaced.
    void navigationAskedWhileAGoBuildsRunsAfterIt()
    {
        AppRouter::initCompleter().complete();
        // Created inside the builder but checked after go() returns, so it lives on the heap and
        // is deleted at the end of the test.
        test::ResultProbe<QVariant> *dialog = nullptr;
        std::pair<int, int> seenWhileBuilding;
        // A page whose making navigates and asks a question.
        registerPageBuilder<FaqArguments>(page_names::faqPage, [&](const FaqArguments &arguments, QWidget *) -> QWidget * {
            router()->push(QStringLiteral("/about"));
            dialog = new test::ResultProbe<QVariant>(
                showDialog(new PopupDialog(with<PopupOptions>([](PopupOptions &o) { o.title = QStringLiteral("asked"); }))));
            seenWhileBuilding = {navigator()->pageCount(), navigator()->modalCount()};
            return new PlaceholderPage(PageRequest{page_names::faqPage, arguments});
        });
        router()->go(QStringLiteral("/faq"));
        // Inside the builder there is still one page and no dialog: neither request has taken
        // effect yet.
        QCOMPARE(seenWhileBuilding, std::make_pair(1, 0));
        // The about page stands on top of the finished stack of the go, so the push came second.
        QCOMPARE(pageNames(navigator()), (QStringList{"HomePage", "FaqPage", "AboutPage"}));
        QCOMPARE(navigator()->modalCount(), 1);
        QVERIFY(navigator()->isModalShown(navigator()->modalContents().first()));
        // No page was left behind out of the stack.
        QCOMPARE(navigator()->findChildren<PlaceholderPage *>().size(), navigator()->pageCount());
        // A go closes dialogs that are already open, but this one opens only after the go and must
        // still be waiting for its answer.
        QVERIFY(!dialog->done());
        delete dialog;
    }

    void completedInitReleasesTheHold()
    {
        AppRouter::initCompleter().complete();
        router()->go(QStringLiteral("/init"));
        // After start-up /init leads to home, by way of the named route "/".
        QCOMPARE(pageNames(navigator()), QStringList{"HomePage"});
        QCOMPARE(navigator()->currentRoute()->name, std::optional<QString>(route_names::home));

        router()->go(QStringLiteral("/home"));
        QCOMPARE(pageNames(navigator()), QStringList{"HomePage"});
        // The alias shows the same page, but its route has no name and the current pattern is
        // "/home", not "/".
        QVERIFY(!navigator()->currentRoute()->name.has_value());
        QCOMPARE(router()->currentPathPattern(), QStringLiteral("/home"));

        router()->go(QStringLiteral("/nodes?type=vip"));
        QCOMPARE(pageNames(navigator()), (QStringList{"HomePage", "NodesPage"}));
        QCOMPARE(argumentsOfTop(navigator()), (QVariantMap{{"type", "vip"}, {"tab", 2}}));

        // Pushing the start-up route after start-up lands on home.
        router()->pushNamed(route_names::init);
        // A push stacks a new page even when one of its kind is already there, so a second
        // HomePage ends up on top.
        QCOMPARE(pageNames(navigator()), (QStringList{"HomePage", "NodesPage", "HomePage"}));
    }

    void pagesShowABackControlWhileTheStackCanPop()
    {
        AppRouter::initCompleter().complete();
        router()->go(QStringLiteral("/faq"));
        auto *faq = qobject_cast<PageScaffold *>(navigator()->topPage());
        QVERIFY(faq);
        QVERIFY(faq->backButton()->isVisible());
        QTest::mouseClick(faq->backButton(), Qt::LeftButton);
        QCOMPARE(pageNames(navigator()), QStringList{"HomePage"});
        auto *home = qobject_cast<PageScaffold *>(navigator()->topPage());
        // Home is now the only page, so there is nothing to go back to and the control must be
        // hidden.
        QVERIFY(!home->backButton()->isVisible());

        router()->pushNamed(route_names::about);
        QVERIFY(qobject_cast<PageScaffold *>(navigator()->topPage())->backButton()->isVisible());
        // Escape on the page does the same as its back button.
        QTest::keyClick(navigator()->topPage(), Qt::Key_Escape);
        QCOMPARE(pageNames(navigator()), QStringList{"HomePage"});
    }

    // Pages are compared by pointer, since a page built again would have the same name. A page
    // stays when its route and its arguments are unchanged; otherwise a new one takes its place.
    void goKeepsPagesThatStayAndRebuildsTheRest()
    {
        AppRouter::initCompleter().complete();
        router()->go(QStringLiteral("/faq?title=A"));
        QWidget *home = navigator()->pages().at(0);
        QWidget *faq = navigator()->pages().at(1);
        // The same page with other parameters is built again; the page under it stays.
        router()->go(QStringLiteral("/faq?title=B"));
        QCOMPARE(navigator()->pages().at(0), home);
        QVERIFY(navigator()->pages().at(1) != faq);
        QCOMPARE(argumentsOfTop(navigator()), (QVariantMap{{"title", "B"}, {"contain", false}}));
        faq = navigator()->pages().at(1);
        router()->go(QStringLiteral("/faq?title=B"));
        // The same location with the same parameters builds nothing.
        QCOMPARE(navigator()->pages().at(1), faq);
        // The location is the same as before and only the extra differs, which is enough for a new
        // page.
        router()->go(QStringLiteral("/faq?title=B"), QVariantMap{{"title", "C"}});
        QVERIFY(navigator()->pages().at(1) != faq);
        router()->go(QStringLiteral("/about"));
        QCOMPARE(navigator()->pages().at(0), home);
        QCOMPARE(navigator()->topPage()->objectName(), QStringLiteral("AboutPage"));
    }

    void signedInUsersSkipTheSignInPages_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("page");
        QTest::newRow("login") << "login"
                               << "LoginPage";
        QTest::newRow("code") << "code"
                              << "AccountEntryPage";
        QTest::newRow("register") << "register"
                                  << "RegisterPage";
    }

    // Each route is opened twice, before and after a user is set, so the same call shows first its
    // own page and then the redirect to the account page.
    void signedInUsersSkipTheSignInPages()
    {
        QFETCH(QString, route);
        QFETCH(QString, page);
        AppRouter::initCompleter().complete();
        router()->goNamed(route);
        QCOMPARE(navigator()->topPage()->objectName(), page);

        m_root->accountService()->setUser(signedInUser());
        router()->goNamed(route);
        QCOMPARE(navigator()->topPage()->objectName(), QStringLiteral("AccountPage"));
        // The router reports the route it ended on, not the one that was asked for.
        QCOMPARE(router()->currentPathPattern(), QStringLiteral("/account"));
        router()->pushNamed(route);
        // A push is redirected too, and it stacks a second AccountPage although one is already on
        // top.
        QCOMPARE(pageNames(navigator()), (QStringList{"HomePage", "AccountPage", "AccountPage"}));
    }

    void unknownLocationsShowNotFoundWhoseButtonGoesHome()
    {
        AppRouter::initCompleter().complete();
        router()->go(QStringLiteral("/nowhere"));
        auto *notFound = qobject_cast<NotFoundPage *>(navigator()->topPage());
        QVERIFY(notFound);
        // The not-found page stands alone, without home under it, so its own button is the way
        // out. No route matched, hence the empty pattern below.
        QCOMPARE(navigator()->pageCount(), 1);
        QCOMPARE(router()->currentPathPattern(), QString());
        // The page shows the translations once they arrive, not their keys.
        QTRY_COMPARE(notFound->homeButton()->text(), QStringLiteral("Back to home"));
        QCOMPARE(notFound->titleLabel()->text(), QStringLiteral("Page not found"));
        QTest::mouseClick(notFound->homeButton(), Qt::LeftButton);
        QCOMPARE(pageNames(navigator()), QStringList{"HomePage"});

        router()->goNamed(QStringLiteral("nowhere"));
        // An unknown route name ends on the same page as an unknown path.
        QVERIFY(qobject_cast<NotFoundPage *>(navigator()->topPage()));
    }

    // Builders registered after the root exists are used from the next navigation on. The first
    // shows that the query reaches the builder as typed arguments.
    void featureFoldersBuildTheirPages()
    {
        AppRouter::initCompleter().complete();
        QString seenTitle;
        registerPageBuilder<FaqArguments>(page_names::faqPage, [&](const FaqArguments &arguments, QWidget *) -> QWidget * {
            seenTitle = arguments.title.value_or(QString());
            auto *page = new QWidget;
            page->setObjectName(QStringLiteral("RealFaq"));
            return page;
        });
        // An exception from a builder must not leave go(): the user gets the not-found page in
        // place of the broken one.
        registerPageBuilder<AboutArguments>(
            page_names::aboutPage, [](const AboutArguments &, QWidget *) -> QWidget * { throw std::runtime_error("broken page"); });
        router()->go(QStringLiteral("/faq?title=Help"));
        QCOMPARE(navigator()->topPage()->objectName(), QStringLiteral("RealFaq"));
        QCOMPARE(seenTitle, QStringLiteral("Help"));
        router()->go(QStringLiteral("/about"));
        QVERIFY(qobject_cast<NotFoundPage *>(navigator()->topPage()));
    }
};

// The test class is declared in a .cpp file, so its moc file has to be included after it, or the
// Q_OBJECT members would stay undefined.
ZATRA_TEST_MAIN(TstRouter)
#include "tst_router.moc"
