/*
 * Runs the connect flow of the app against a helper process tree and a local API server, for tests
 * that watch what passes between them. HelperChannel puts the plugin behind a messenger and logs
 * each call and answer; FlowApp starts an app whose tunnel service talks to that messenger;
 * FlowTestBase keeps one channel for many apps. The channel must be started before an app and
 * outlive it, since an app still disconnects its tunnel through it on the way out. The bundle
 * path, service locator, host state and preferences are shared by the process, so the order of
 * setting up and clearing them matters.
 */
#include "connection/connect_flow_rig.h"

#include "account/account_service.h"
#include "analytics/analytics_recorder.h"
#include "app/app_root.h"
#include "app/app_router.h"
#include "app/app_seams.h"
#include "app/router.h"
#include "authorization.h"
#include "base/bundle.h"
#include "connection/tunnel_constants.h"
#include "connection/tunnel_service.h"
#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/app/async.h"
#include "core/app/service_locator.h"
#include "core/app/startup.h"
#include "core/hosts/host_state.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_storage.h"
#include "devserver/demo_service.h"
#include "routes/route_names.h"
#include "support/app_root_fixture.h"
#include "support/placeholder_page.h"
#include "support/test_environment.h"
#include "support/test_main.h"
#include "ui/navigator.h"
#include "ui/page_registry.h"
#include "vek_xpc.h"
#include "vpn_plugin.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <variant>

namespace zatra::test {

FlowHome::FlowHome() : flow(new ConnectFlow(this, this)) { setObjectName(page_names::homePage); }

// The host interface returns nothing, so the toggle is started and left to run by itself.
void FlowHome::connectAfterGuest() { detach(flow->toggleConnection()); }

HelperChannel::HelperChannel(HelperRoot::Options options) : m_root(TestEnvironment::buildDir(), std::move(options)) {}

HelperChannel::~HelperChannel() { platform::setBundleContentsPath(TestEnvironment::bundleContents()); }

bool HelperChannel::start(QString *error)
{
    if (!m_root.start(error)) return false;
    m_root.activate();
    // The plugin takes the core path from the bundle it is made in; the app's
    // resources stay those of the build.
    platform::setBundleContentsPath(m_root.bundleContents());
    // Link and plugin are made while the bundle path points into the helper's root, and the path
    // is put back right after.
    m_link = std::make_shared<VEKXPC>(std::make_shared<launchd::FixedApprover>(true));
    m_plugin = std::make_shared<VPNPlugin>(m_link);
    platform::setBundleContentsPath(TestEnvironment::bundleContents());

    // The answer below holds the log itself instead of this, so an answer that comes late does not
    // reach into a channel that is gone.
    const auto traffic = m_traffic;
    m_messenger.setMethodCallHandler(tunnel::channelName,
                                     [this, traffic](const engine::MethodCall &call, const engine::MethodReply &reply) {
                                         traffic->append(QStringLiteral("> ") + call.method);
                                         // Runs for intercepted calls too, after the call has been
                                         // logged.
                                         if (onCall) onCall(call);
                                         const QString method = call.method;
                                         // Both ways of answering go through this wrapper, so an
                                         // intercepted answer is logged like one from the plugin.
                                         // The line is added before the reply, so whatever the
                                         // reply sets off is logged after it.
                                         const engine::MethodReply answer([traffic, reply, method](const engine::ChannelResult &result) {
                                             traffic->append(QStringLiteral("< ") + method);
                                             reply(result);
                                         });
                                         if (intercept) {
                                             // An empty optional lets the call go on to the
                                             // plugin, so a test can replace one method and leave
                                             // the others alone.
                                             if (const auto result = intercept(call)) {
                                                 answer(*result);
                                                 return;
                                             }
                                         }
                                         m_plugin->handleMethodCall(call, answer);
                                     });
    return true;
}

// Each log line is a selector, a space and a JSON array. The loop starts at 1 to drop the first
// argument: name ["/path","a","b"] becomes "name a b". An argument that is not a string turns into
// an empty part, and a line without a space is kept whole.
QStringList HelperChannel::helperCalls(qsizetype from) const
{
    QStringList calls;
    for (const QString &line : m_root.messages(from)) {
        const qsizetype space = line.indexOf(u' ');
        QStringList parts{line.left(space)};
        const QJsonArray arguments = QJsonDocument::fromJson(line.mid(space + 1).toUtf8()).array();
        for (qsizetype i = 1; i < arguments.size(); ++i) parts.append(arguments.at(i).toString());
        calls.append(parts.join(u' '));
    }
    return calls;
}

FlowApp::FlowApp(HelperChannel &channel) : m_channel(channel) {}

// The services have to be registered before the preferences are used and the tunnel is added, and
// the home page builder has to be in place before the router opens "/". On false the object may be
// half set up; the destructor copes with a missing tunnel.
bool FlowApp::start(QString *error)
{
    m_root = freshAppRoot();
    // A keyring account of this test's own: the flow stores "user", the tests clear "node".
    AppContext::setAppId(QStringLiteral("zatraconnectflow"));
    m_api = std::make_unique<ApiTestServer>();
    devserver::addDemoRoutes(m_api->server());
    // The host lists are emptied so that requests have no other host to go to than the test
    // server.
    const QJsonObject onlyTheTestServer{{QStringLiteral("apiHosts"), QJsonArray()},
                                        {QStringLiteral("backupPages"), QJsonArray()},
                                        {QStringLiteral("channelHosts"), QJsonObject()}};
    if (!m_api->start(error, onlyTheTestServer)) return false;
    await(registerServices());
    installAppSeamsAndPages();
    // The flow's tests read what the router hands the nodes page.
    nodesAsPlaceholder();
    // Preferences outlive a test; these two would change the next one's road.
    for (const char *key : {"showSitesOnConnect", "globalMode"}) locator().get<Preferences>()->remove(QLatin1String(key));
    // The app finds the service through the locator; the pointer kept here lets the destructor
    // disconnect it.
    m_tunnel = std::make_shared<TunnelService>(m_channel.messenger());
    locator().registerSingleton<TunnelService>(m_tunnel);
    m_api->useAsChosenHost();
    hostState().apiHostKnown = true;
    // The keyring outlasts the test process, so a user or node left by an earlier run is removed
    // here.
    await(secureDelete(securekey::user));
    await(secureDelete(securekey::node));
    await(account().loadFuture());
    // Comes after the app's own pages, so that "/" opens a FlowHome. m_home is a QPointer and
    // turns null by itself when the page is destroyed.
    registerPageBuilder<std::monostate>(page_names::homePage, [this](const std::monostate &, QWidget *) {
        auto *home = new FlowHome;
        m_home = home;
        return home;
    });
    AppRouter::initCompleter().complete();
    m_root->router()->go(QStringLiteral("/"));
    // The page may be built on a later turn of the event loop, so its builder is waited for.
    if (!waitUntil([this] { return !m_home.isNull(); })) {
        *error = QStringLiteral("the home page did not open");
        return false;
    }
    // As at start-up: the helper is asked for access first.
    await(m_tunnel->requestAccess());
    await(m_tunnel->initCore());
    ads = std::make_unique<PlacementAds>(QStringList{QStringLiteral("connect")});
    return true;
}

// Takes things down in the reverse order of use: the tunnel disconnects while the app and services
// still stand, then the root goes, then the locator. The API client is watched through a weak
// pointer, which does not keep it alive, and the server is stopped after the wait for the client's
// end, so requests under way can still finish.
FlowApp::~FlowApp()
{
    // The next test starts from a tunnel that is off.
    if (m_tunnel) await(m_tunnel->disconnect());
    delete m_root;
    const std::weak_ptr<ApiClient> client = locator().getIfReady<ApiClient>();
    locator().reset();
    waitUntil([&] { return client.expired(); });
    m_tunnel.reset();
    m_api.reset();
    usePlaceholderPages();
}

AccountService &FlowApp::account() const { return *m_root->accountService(); }

NodeService &FlowApp::nodes() const { return *m_root->nodeService(); }

// Asks the test server for the status of the token and sets the result directly, without going
// through a sign-in page.
void FlowApp::setDemoUser(const QString &token)
{
    StatusQuery query;
    query.token = token;
    ApiClient &client = *locator().get<ApiClient>();
    account().setUser(await(fetchUserStatus(client, query)));
}

void FlowApp::selectNode()
{
    Node node;
    node.type = QStringLiteral("free");
    node.id = QStringLiteral("1");
    node.name = QStringLiteral("Node 1");
    node.host = QStringLiteral("n1.nodes.test");
    node.ip = QStringLiteral("127.0.0.1");
    node.port = QStringLiteral("443");
    node.region = QStringLiteral("us");
    nodes().setSelection(NodeSelection{QStringLiteral("free"), QStringLiteral("us"), node});
}

// Events whose name lacks the connection_ prefix are left out. An event connection_x with type y
// gives "connection_x y", and without a type just "connection_x".
QStringList FlowApp::flowEvents() const
{
    QStringList events;
    for (const auto &event : platform::AnalyticsRecorder::instance().events()) {
        if (!event.name.startsWith(QLatin1String("connection_"))) continue;
        const QString type = event.parameters.value(QStringLiteral("type")).toString();
        events.append(type.isEmpty() ? event.name : event.name + u' ' + type);
    }
    return events;
}

QStringList FlowApp::shownModals() const
{
    QStringList names;
    const Navigator *navigator = Navigator::of(m_home);
    // The navigator can hold contents that are not shown, so each one is asked for.
    for (QWidget *content : navigator->modalContents())
        if (navigator->isModalShown(content)) names.append(content->objectName());
    return names;
}

// The wait begins after the tap returns, so it relies on the flow having marked itself as in
// progress by then. On a timeout the run is not cancelled.
bool FlowApp::tapAndWait(int timeoutMs)
{
    flow()->onConnectTap();
    return waitUntil([this] { return !flow()->inProgress(); }, timeoutMs);
}

bool FlowTestBase::startChannel(HelperRoot::Options options, QString *error)
{
    // The channel is kept even when its start fails, so stopChannel() is still the way to clean
    // up.
    m_channel = std::make_unique<HelperChannel>(std::move(options));
    return m_channel->start(error);
}

// Needs a started channel. The hooks are emptied first because the channel outlives the tests that
// set them.
bool FlowTestBase::startApp(QString *error)
{
    m_channel->intercept = {};
    m_channel->onCall = {};
    m_app = std::make_unique<FlowApp>(*m_channel);
    if (!m_app->start(error)) return false;
    // Taken after the start, so the access request and core set-up made there do not show up in
    // helperCalls().
    m_mark = m_channel->helperMark();
    return true;
}

// The hooks go before the app, because its destructor disconnects the tunnel over the channel and
// would otherwise run into a hook of the finished test, whose captured variables may be gone.
void FlowTestBase::stopApp()
{
    m_channel->intercept = {};
    m_channel->onCall = {};
    m_app.reset();
}

} // namespace zatra::test
