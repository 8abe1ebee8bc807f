#pragma once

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
#include <string>
#include <vector>

namespace zatra {
class AccountService;
class AppRoot;
class Navigator;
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

// A shown app root past start-up on home, with the real services against a
// devserver over TLS that carries the demo routes. Make one per test; its
// teardown takes the client down before the server, whose stop waits while a
// connection is open.
class PageRig {
public:
    explicit PageRig(RigPages pages);
    ~PageRig();

    bool start(QString *error);
    AppRoot *root() const { return m_root; }
    Navigator *navigator() const;
    AccountService &account() const;
    devserver::Server &server() { return m_api->server(); }
    QString base() const { return m_api->httpsBase(); }
    // The host on the tunnel channel, recording what the app sends (account pages only).
    FakeChannelHandler &host() const { return *m_host; }

    // Plays body for path, or for one command of it.
    void script(const std::string &path, const QString &body, const std::string &cmd = {}, std::chrono::milliseconds delay = {});
    // Plays the list as the service sends a feed ({"data": "<list>"}) on path, unsigned.
    void scriptFeed(const std::string &path, const std::string &listJson, std::chrono::milliseconds delay = {});
    // The dispatcher requests of that command, in order.
    std::vector<devserver::RecordedRequest> commands(const std::string &cmd) const;
    // Signs in as the demo account of that device token (a status refresh).
    bool signInAs(const QString &token);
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
    AppRoot *m_root = nullptr;
    std::unique_ptr<ApiTestServer> m_api;
    std::unique_ptr<FakeChannelHandler> m_host;
    qsizetype m_eventsBefore = 0;
};

// The field of a recorded request; "<none>" when absent.
std::string fieldOf(const devserver::RecordedRequest &request, const char *name);
// How many dispatcher requests of that command the server has seen.
qsizetype dispatches(const devserver::Server &server, const std::string &cmd);

} // namespace zatra::test
