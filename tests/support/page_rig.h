#pragma once

#include "devserver/host_service.h"
#include "support/api_test_server.h"
#include "support/fake_channel_handler.h"
#include "support/url_catcher.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zatra {
class AccountService;
class AppRoot;
class Navigator;
class TunnelService;
} // namespace zatra

namespace zatra::test {

// The children of that type and object name below page that are shown now, in creation order.
template<typename W>
QList<W *> visibleIn(const QWidget *page, const QString &name)
{
    QList<W *> found;
    for (W *widget : page->findChildren<W *>(name))
        if (widget->isVisible()) found.append(widget);
    return found;
}

// What a rig sets up besides the devserver over TLS and the real services.
struct RigOptions {
    // A keyring account of the test's own, chosen before the services exist; empty: the default one.
    QString appId;
    // Installation settings besides the server's own (an empty apiHosts, say).
    QJsonObject settings;
    // The app's seams handed over and its pages registered before the services exist (page rigs always).
    bool appSeams = false;
    // The preferences file as a launch finds it, written before the services exist.
    std::optional<QJsonObject> preferences;
    // The demo's routes; off where the test scripts every answer.
    bool demoRoutes = true;
    // The host discovery's routes, as these options serve them.
    std::optional<devserver::HostServiceOptions> hostRoutes;
    // The country lookups served here and named in the settings.
    bool countryLookups = false;
    // The country lookups served here but not named: the app's lookups are
    // refused until the test names them (ApiTestServer::countryLookupsHere).
    bool countryLookupRoutes = false;
    // The demo's free nodes answering from local status services.
    bool freeNodes = false;
    // Local status services the test adds nodes to (statusNodes()).
    bool statusNodes = false;
    // A host on the tunnel channel, recording what the app sends.
    bool channelHost = true;
    // The tunnel service registered: a fresh one unless the test keeps one
    // for the whole run (its polls may outlive a test); none with noTunnel.
    std::shared_ptr<TunnelService> tunnel;
    bool noTunnel = false;
};

// A shown app root with the real services against a devserver whose main TLS
// listener is the chosen host. Make one per test; its teardown is the one
// order every rig keeps: the seams put back, the root, a host search that was
// running, the channel host, then the client (and the work that holds it)
// before the server, whose stop waits while a connection is open.
class ServiceRig {
public:
    explicit ServiceRig(RigOptions options = {});
    virtual ~ServiceRig();
    ServiceRig(const ServiceRig &) = delete;
    ServiceRig &operator=(const ServiceRig &) = delete;

    bool start(QString *error);
    AppRoot *root() const { return m_root; }
    Navigator *navigator() const;
    AccountService &account() const;
    devserver::Server &server() { return m_api->server(); }
    const devserver::Server &server() const { return m_api->server(); }
    ApiTestServer &api() { return *m_api; }
    QString base() const { return m_api->httpsBase(); }
    // The host on the tunnel channel (unless channelHost is off).
    FakeChannelHandler &host() const { return *m_host; }
    // The local status services (with freeNodes or statusNodes).
    devserver::StatusNodes &statusNodes() const { return *m_nodes; }

    // Plays body for path, or for one command of it.
    void script(const std::string &path, const QString &body, const std::string &cmd = {}, std::chrono::milliseconds delay = {});
    // The dispatcher requests of that command, in order.
    std::vector<devserver::RecordedRequest> commands(const std::string &cmd) const;
    // Signs in as the demo account of that device token (a status refresh).
    bool signInAs(const QString &token);

protected:
    // The two halves of start, for a rig that sets the root up in between.
    void startRoot();
    bool startServices(QString *error);

private:
    RigOptions m_options;
    AppRoot *m_root = nullptr;
    std::unique_ptr<ApiTestServer> m_api;
    std::unique_ptr<devserver::StatusNodes> m_nodes;
    std::unique_ptr<FakeChannelHandler> m_host;
};

// Whose pages the router builds, and what the rig sets up for them.
enum class RigPages {
    // The account pages, in an active window, with a host on the tunnel
    // channel and a visitor with no stored user or credentials.
    account,
    // The shell's pages; web and mail links land in urls.
    shell,
    // Both: the content pages of the shell and of the account, set up as for each.
    content,
};

// A service rig past start-up on home, its router building those pages, with
// the demo routes.
class PageRig : public ServiceRig {
public:
    explicit PageRig(RigPages pages);
    PageRig(RigPages pages, RigOptions options);
    ~PageRig() override;

    bool start(QString *error);

    // Plays the list as the service sends a feed ({"data": "<list>"}) on path, unsigned.
    void scriptFeed(const std::string &path, const std::string &listJson, std::chrono::milliseconds delay = {});
    // A revocation that the service answers after delay: the account service
    // is busy meanwhile. Its answer holds no user, so only for a visitor.
    void revokeSlowly(std::chrono::milliseconds delay);
    // That parameter of each event of that name logged since start, in order.
    QStringList eventParameters(const QString &event, const QString &parameter) const;
    // The server's texts for the current language (a JSON object), loaded over the app's own.
    void serverTexts(const QString &texts);
    // Sets these remote values as an applied configuration does, without the
    // loads that follow one.
    void setRemote(const QJsonObject &kv);
    // Pushes the route over the current page and gives its page once on top.
    QWidget *open(const QString &route, const QVariantMap &extra = {});

    UrlCatcher urls;

private:
    RigPages m_pages;
    qsizetype m_eventsBefore = 0;
};

// Forgets the locator's services and waits until the API client is gone:
// work that sends holds the client until it ends, so this is also the end of
// the work still on its way. False when it outlived the bound.
bool releaseServices();

// The field of a recorded request; "<none>" when absent.
std::string fieldOf(const devserver::RecordedRequest &request, const char *name);
// How many dispatcher requests of that command the server has seen.
qsizetype dispatches(const devserver::Server &server, const std::string &cmd);

} // namespace zatra::test
