#pragma once

#include "devserver/dev_server.h"
#include "devserver/status_nodes.h"

#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace zatra::test {

// A devserver on ephemeral loopback ports that the app trusts and signs for:
// start() writes an installation settings file naming its CA and the
// signature table (and, unless the test names them, country lookups on a
// closed port), points ZATRA_SETTINGS at it and reloads the settings.
// Start before the ApiClient's first request, which reads the CA list.
class ApiTestServer {
public:
    explicit ApiTestServer(devserver::ServerOptions options = {});
    ~ApiTestServer();

    bool start(QString *error = nullptr, const QJsonObject &extraSettings = {});
    // The settings file again (tests that switch servers come back with this);
    // extra adds keys or replaces the signature table.
    bool writeSettings(const QJsonObject &extraSettings = {}, QString *error = nullptr);
    devserver::Server &server() { return *m_server; }

    // "https://127.0.0.1:<port>" of the main TLS listener, or of port.
    QString httpsBase() const;
    QString httpsBase(int port) const;
    QString httpBase() const;
    QString settingsPath() const;
    // The "countryLookup" setting with all three lookups on the main TLS listener (for writeSettings).
    QJsonObject countryLookupsHere() const;

    // The main TLS listener becomes the chosen, listed host.
    void useAsChosenHost() const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<devserver::Server> m_server;
};

// The demo's free nodes ("101" and "102") answering from local status
// services made with the server's CA, and the demo node list pointed at them
// (devserver::setDemoStatusPorts; set it back to {} when done). None when one
// could not start.
std::unique_ptr<devserver::StatusNodes> serveDemoFreeNodes(devserver::Server &server);

// Installation settings with no built-in API hosts, backup pages or channel
// hosts: the test's server is the only host the app knows.
QJsonObject onlyTheTestServer();

// A loopback port nothing listens on, kept from other programs until this one
// ends, and its https base: connecting is refused at once until a listener of
// this program takes the port.
quint16 closedLocalPort();
QString closedPortHost();

} // namespace zatra::test
