#pragma once

#include "support/api_test_server.h"
#include "support/fake_channel_handler.h"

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

// A shown app root past start-up on home, with the account pages and the real
// services against a devserver over TLS that carries the demo routes, a
// visitor with no stored user or credentials. Make one per test.
class AccountPageRig {
public:
    AccountPageRig() = default;
    ~AccountPageRig();

    bool start(QString *error);
    AppRoot *root() const { return m_root; }
    Navigator *navigator() const;
    AccountService &account() const;
    devserver::Server &server() { return m_api->server(); }
    // The host on the tunnel channel, recording what the app sends.
    FakeChannelHandler &host() const { return *m_host; }

    // Plays body for path, or for one command of it.
    void script(const std::string &path, const QString &body, const std::string &cmd = {}, std::chrono::milliseconds delay = {});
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
    // Pushes the route over the current page and gives its page once on top.
    QWidget *open(const QString &route, const QVariantMap &extra = {});

private:
    AppRoot *m_root = nullptr;
    std::unique_ptr<ApiTestServer> m_api;
    std::unique_ptr<FakeChannelHandler> m_host;
    qsizetype m_eventsBefore = 0;
};

// The field of a recorded request; "<none>" when absent.
std::string fieldOf(const devserver::RecordedRequest &request, const char *name);

} // namespace zatra::test
