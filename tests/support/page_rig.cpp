/*
 * Brings up an app root with services against a local test server, and takes it down in one fixed
 * order. ServiceRig does the common part in two halves, startRoot and startServices. PageRig calls
 * the halves itself so that it can activate the window and register pages between them, then
 * clears the account and goes to the first route. Helpers script server answers and read back the
 * requests and analytics events recorded. Teardown runs once, from the destructor or at the run's
 * end, whichever comes first.
 */
#include "support/page_rig.h"

#include "account/account_page_arguments.h"
#include "account/account_service.h"
#include "analytics/analytics_recorder.h"
#include "app/app_root.h"
#include "app/app_router.h"
#include "app/app_seams.h"
#include "app/router.h"
#include "connection/tunnel_service.h"
#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/app/async.h"
#include "core/app/service_locator.h"
#include "core/app/startup.h"
#include "core/config/remote_config.h"
#include "core/hosts/host_state.h"
#include "core/l10n/locale_service.h"
#include "core/storage/preference_keys.h"
#include "core/storage/secure_storage.h"
#include "devserver/country_lookup_service.h"
#include "devserver/demo_service.h"
#include "devserver/demo_service_content.h"
#include "devserver/demo_service_nodes.h"
#include "shell/shell_page_arguments.h"
#include "support/app_root_fixture.h"
#include "support/fake_seams.h"
#include "support/placeholder_page.h"
#include "support/run_end.h"
#include "support/test_environment.h"
#include "support/test_main.h"
#include "ui/navigator.h"
#include "ui/page_registry.h"

#include <QDesktopServices>

namespace zatra::test {
namespace {

const char *const linkSchemes[] = {"http", "https", "mailto"};
const std::string dispatchPath = "/light/dispatch/v2";

// The one teardown order of every rig.
void tearDownRig(AppRoot *&root, std::unique_ptr<FakeChannelHandler> &host, bool freeNodes, std::unique_ptr<devserver::StatusNodes> &nodes,
                 std::unique_ptr<ApiTestServer> &api)
{
    // The steps also suit a rig that stopped halfway through start or never started: deleting a
    // null root and resetting empty pointers do nothing.
    resetSeams();
    delete root;
    root = nullptr;
    // A host search started without waiting ends once the root and its dialogs are gone.
    waitUntil([] { return !hostState().hostRetryRunning; });
    host.reset();
    // The server's stop waits while a connection is open: the client and its
    // pooled connections go first.
    releaseServices();
    if (freeNodes) devserver::setDemoStatusPorts({});
    // The status nodes go before the server they were set up with.
    nodes.reset();
    api.reset();
}

} // namespace

ServiceRig::ServiceRig(RigOptions options) : m_options(std::move(options))
{
    // The callback uses this, so the destructor has to take it off the list before the object is
    // gone.
    atRunEnd(this, [this] { tearDownRig(m_root, m_host, m_options.freeNodes, m_nodes, m_api); });
}

// dropRunEnd tells whether the callback was still waiting. If so it will not run any more, and the
// teardown happens here instead.
ServiceRig::~ServiceRig()
{
    // Unless the run's end has torn it down already.
    if (dropRunEnd(this)) tearDownRig(m_root, m_host, m_options.freeNodes, m_nodes, m_api);
}

bool ServiceRig::start(QString *error)
{
    startRoot();
    return startServices(error);
}

void ServiceRig::startRoot()
{
    m_root = freshAppRoot();
    // Set before the services are registered, so that they start under the test's own app id.
    if (!m_options.appId.isEmpty()) AppContext::setAppId(m_options.appId);
    if (m_options.appSeams) installAppSeamsAndPages();
}

// Routes go in before the server starts, and settings and preferences are written before
// registerServices, so the services find them when they start. On false, what was already made
// stays for the teardown.
bool ServiceRig::startServices(QString *error)
{
    m_api = std::make_unique<ApiTestServer>();
    if (m_options.demoRoutes) devserver::addDemoRoutes(server());
    if (m_options.hostRoutes) devserver::addHostRoutes(server(), *m_options.hostRoutes);
    // countryLookupRoutes alone adds the routes; countryLookups also points the settings at them
    // further down.
    if (m_options.countryLookups || m_options.countryLookupRoutes) devserver::addCountryLookupRoutes(server());
    // freeNodes wins when both node options are set, as m_nodes holds one set of nodes.
    if (m_options.freeNodes) {
        m_nodes = serveDemoFreeNodes(server());
        if (!m_nodes) {
            *error = QStringLiteral("the status nodes did not start");
            return false;
        }
    } else if (m_options.statusNodes) {
        m_nodes = std::make_unique<devserver::StatusNodes>(server().options().stateDir);
    }
    if (!m_api->start(error, m_options.settings)) return false;
    if (m_options.countryLookups) {
        // The lookup settings are asked for once the server has started. The test's own settings
        // are written again with them, and for a key in both the lookup's value stands.
        QJsonObject settings = m_options.settings;
        const QJsonObject lookups = m_api->countryLookupsHere();
        for (auto it = lookups.begin(); it != lookups.end(); ++it) settings.insert(it.key(), it.value());
        if (!m_api->writeSettings(settings, error)) return false;
    }
    if (m_options.preferences && !writePreferencesFile(*m_options.preferences)) {
        *error = QStringLiteral("cannot write the preferences file");
        return false;
    }
    await(registerServices());
    if (m_options.channelHost) m_host = std::make_unique<FakeChannelHandler>();
    if (!m_options.noTunnel)
        locator().registerSingleton<TunnelService>(m_options.tunnel ? m_options.tunnel : std::make_shared<TunnelService>());
    m_api->useAsChosenHost();
    hostState().apiHostKnown = true;
    return true;
}

// Usable from startRoot on until the teardown, as the root is null outside that time.
Navigator *ServiceRig::navigator() const { return m_root->navigator(); }

AccountService &ServiceRig::account() const { return *m_root->accountService(); }

void ServiceRig::script(const std::string &path, const QString &body, const std::string &cmd, std::chrono::milliseconds delay)
{
    devserver::ScriptedAnswer answer;
    answer.body = body.toStdString();
    answer.cmd = cmd;
    answer.delay = delay;
    server().script(path, answer);
}

std::vector<devserver::RecordedRequest> ServiceRig::commands(const std::string &cmd) const
{
    std::vector<devserver::RecordedRequest> found;
    for (const auto &request : server().requestsTo(dispatchPath))
        if (fieldOf(request, "cmd") == cmd) found.push_back(request);
    return found;
}

// Signs in through a status refresh, so the server's answer for the token decides, and a token it
// turns down gives false.
bool ServiceRig::signInAs(const QString &token)
{
    StatusRefresh refresh;
    refresh.token = token;
    await(account().refreshUserStatus(refresh));
    return isSignedIn(account());
}

namespace {

// The shell's pages have no host on the tunnel channel unless a test asks.
RigOptions optionsFor(RigPages pages)
{
    RigOptions options;
    options.channelHost = pages != RigPages::shell;
    return options;
}

RigOptions withAppSeams(RigOptions options)
{
    // Overrides what the caller passed: a PageRig has the app's seams and pages in any case.
    options.appSeams = true;
    return options;
}

} // namespace

PageRig::PageRig(RigPages pages) : PageRig(pages, optionsFor(pages)) {}

PageRig::PageRig(RigPages pages, RigOptions options) : ServiceRig(withAppSeams(std::move(options))), m_pages(pages)
{
    if (m_pages == RigPages::account) return;
    // Links the pages open through QDesktopServices land in urls instead of a browser. The rig
    // with account pages alone leaves the handlers as they are.
    for (const char *scheme : linkSchemes) QDesktopServices::setUrlHandler(QLatin1String(scheme), &urls, "open");
}

PageRig::~PageRig()
{
    if (m_pages == RigPages::account) return;
    // The destructor body runs before members are destroyed, so no handler is left pointing at a
    // dead urls.
    for (const char *scheme : linkSchemes) QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
}

bool PageRig::start(QString *error)
{
    // The two tests on m_pages are independent: account pages unless it is shell, shell pages
    // unless it is account. Another value gets both sets.
    const bool accountPages = m_pages != RigPages::shell;
    startRoot();
    // Focus and its selection rules need the window active.
    if (accountPages) {
        root()->activateWindow();
        if (!QTest::qWaitForWindowActive(root())) {
            *error = QStringLiteral("the window did not become active");
            return false;
        }
    }
    usePlaceholderPages();
    if (accountPages) registerAccountPages();
    if (m_pages != RigPages::account) registerShellPages();
    if (!startServices(error)) return false;
    AppRouter::initCompleter().complete();
    if (accountPages) {
        for (const QString &key : {securekey::user, securekey::username, securekey::password}) await(secureDelete(key));
        await(account().loadFuture());
        // Cleared only after the load has ended, so a load still under way cannot put a user back.
        account().setUser(std::nullopt);
    }
    root()->router()->go(QStringLiteral("/"));
    // Drops the requests made while starting, so a test on the account pages counts its own alone.
    if (accountPages) server().clearRequests();
    // The recorder is shared by the whole process and keeps earlier events. eventParameters skips
    // this many.
    m_eventsBefore = platform::AnalyticsRecorder::instance().events().size();
    return true;
}

QStringList PageRig::eventParameters(const QString &event, const QString &parameter) const
{
    QStringList values;
    for (const auto &logged : platform::AnalyticsRecorder::instance().events().mid(m_eventsBefore))
        if (logged.name == event) values.append(logged.parameters.value(parameter).toString());
    // An event without the parameter adds an empty string, so the list has one entry for each
    // matching event.
    return values;
}

void PageRig::scriptFeed(const std::string &path, const std::string &listJson, std::chrono::milliseconds delay)
{
    devserver::ScriptedAnswer answer;
    answer.body = devserver::feedBody(listJson);
    answer.charset = "utf-8";
    answer.acceptUnsigned = true;
    answer.delay = delay;
    server().script(path, answer);
}

void PageRig::revokeSlowly(std::chrono::milliseconds delay)
{
    devserver::ScriptedAnswer slow;
    slow.body = R"({"data":{"status":"ok"}})";
    slow.delay = delay;
    server().script("/api/app/user/token/delete", slow);
    RevokeOptions revoke;
    revoke.token = QStringLiteral("demo-admin");
    // Not awaited: the call returns while the answer is still held back, so the test can look at
    // the pages in the meantime. The script must be in place before the request goes out.
    detach(account().revokeToken(QStringLiteral("5001"), revoke));
}

void PageRig::serverTexts(const QString &texts)
{
    devserver::ScriptedAnswer answer;
    // texts is pasted in as JSON, not as a string, so it has to be a valid JSON value such as an
    // object of keys and texts.
    answer.body = QStringLiteral(R"({"data":%1})").arg(texts).toStdString();
    answer.charset = "utf-8";
    server().script("/api/all/translation", answer);
    // Loaded once at start: forgotten, so it loads again.
    MarkOptions forget;
    forget.forgetAll = true;
    locator().get<ApiClient>()->markFetched(QStringLiteral("translation"), forget);
    await(localeServiceOf().loadServerTranslations());
}

void PageRig::setRemote(const QJsonObject &kv)
{
    // Adds to the values already there. A JSON value that is not a string, such as 5 or true, is
    // stored as an empty text.
    for (auto it = kv.begin(); it != kv.end(); ++it) appConfig().remoteConfig.insert(it.key(), it.value().toString());
    // Read from the merged config, so a call that leaves this key out keeps the domain set
    // earlier.
    RemoteState::officialWebDomain = appConfig().remoteConfig.value(QStringLiteral("official_web_domain")).value_or(QString());
}

// The push is not awaited; the page count shows when the page is there. With 1 page open it waits
// for exactly 2, and gives null if that count is not reached in time.
QWidget *PageRig::open(const QString &route, const QVariantMap &extra)
{
    const int before = navigator()->pageCount();
    // An empty map is passed as an invalid QVariant, so the route sees no extra at all.
    detach(root()->router()->pushNamed(route, extra.isEmpty() ? QVariant() : QVariant(extra)));
    if (!waitUntil([&] { return navigator()->pageCount() == before + 1; })) return nullptr;
    return navigator()->topPage();
}

// The weak pointer is taken before the reset and does not keep the client alive. False means
// something still held the client when the wait ran out; with no client ready it is true at once.
bool releaseServices()
{
    std::weak_ptr<ApiClient> apiClient = locator().getIfReady<ApiClient>();
    locator().reset();
    return waitUntil([&] { return apiClient.expired(); });
}

// The marker for a missing field keeps it apart from one sent empty.
std::string fieldOf(const devserver::RecordedRequest &request, const char *name)
{
    const auto found = request.params.find(name);
    return found == request.params.end() ? std::string("<none>") : found->second;
}

qsizetype dispatches(const devserver::Server &server, const std::string &cmd)
{
    qsizetype count = 0;
    // The comparison adds 1 for a match and 0 otherwise, counting without the copies that commands
    // makes.
    for (const auto &request : server.requestsTo(dispatchPath)) count += fieldOf(request, "cmd") == cmd;
    return count;
}

} // namespace zatra::test
