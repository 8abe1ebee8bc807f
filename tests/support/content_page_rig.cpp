/*
 * Brings the app up to home against a local server, then lets tests script answers, set remote
 * values and open pages. start must succeed before the other methods are used, as they work on the
 * root and the server it creates. The destructor takes down the root, then the services, then the
 * server.
 */
#include "support/content_page_rig.h"

#include "app/app_hooks.h"
#include "app/app_root.h"
#include "app/app_router.h"
#include "app/router.h"
#include "connection/tunnel_service.h"
#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/app/service_locator.h"
#include "core/app/startup.h"
#include "core/config/remote_config.h"
#include "core/hosts/host_state.h"
#include "devserver/demo_service.h"
#include "devserver/demo_service_content.h"
#include "shell/shell_page_arguments.h"
#include "support/app_root_fixture.h"
#include "support/test_main.h"
#include "ui/navigator.h"
#include "ui/page_registry.h"

#include <QDesktopServices>

namespace zatra::test {

ContentPageRig::ContentPageRig()
{
    for (const char *scheme : {"http", "https", "mailto"}) QDesktopServices::setUrlHandler(QLatin1String(scheme), &urls, "open");
}

ContentPageRig::~ContentPageRig()
{
    delete m_root;
    // The server's stop waits while a connection is open: the client and its
    // pooled connections go first.
    std::weak_ptr<ApiClient> apiClient = locator().getIfReady<ApiClient>();
    // The weak pointer watches the client without keeping it alive; an empty one counts as
    // expired, so the wait then ends at once.
    locator().reset();
    waitUntil([&] { return apiClient.expired(); });
    m_api.reset();
    for (const char *scheme : {"http", "https", "mailto"}) QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
}

bool ContentPageRig::start(QString *error)
{
    m_root = freshAppRoot();
    installAppHooks();
    clearPageBuildersForTests();
    registerShellPages();
    m_api = std::make_unique<ApiTestServer>();
    devserver::addDemoRoutes(m_api->server());
    if (!m_api->start(error)) return false;
    // The server has to be up and its settings written by now: the client reads the CA list with
    // its first request.
    await(registerServices());
    locator().registerSingleton<TunnelService>(std::make_shared<TunnelService>());
    m_api->useAsChosenHost();
    hostState().apiHostKnown = true;
    AppRouter::initCompleter().complete();
    m_root->router()->go(QStringLiteral("/"));
    return true;
}

Navigator *ContentPageRig::navigator() const { return m_root->navigator(); }

void ContentPageRig::scriptFeed(const std::string &path, const std::string &listJson, std::chrono::milliseconds delay)
{
    devserver::ScriptedAnswer answer;
    answer.body = devserver::feedBody(listJson);
    answer.charset = "utf-8";
    answer.acceptUnsigned = true;
    answer.delay = delay;
    m_api->server().script(path, answer);
}

void ContentPageRig::setRemote(const QJsonObject &kv)
{
    // A value that is not a string is stored as an empty one: the number 5 becomes "". Keys
    // missing from kv keep their earlier values.
    for (auto it = kv.begin(); it != kv.end(); ++it) appConfig().remoteConfig.insert(it.key(), it.value().toString());
    RemoteState::officialWebDomain = appConfig().remoteConfig.value(QStringLiteral("official_web_domain")).value_or(QString());
}

QWidget *ContentPageRig::open(const QString &route, const QVariantMap &extra)
{
    const int before = navigator()->pageCount();
    m_root->router()->pushNamed(route, extra.isEmpty() ? QVariant() : QVariant(extra));
    // With one page open, before is 1 and the wait ends at 2; if the count does not get there in
    // time, the caller gets null.
    if (!waitUntil([&] { return navigator()->pageCount() == before + 1; })) return nullptr;
    return navigator()->topPage();
}

} // namespace zatra::test
