#include "support/api_test_server.h"

#include "base/install_settings.h"
#include "core/app/app_context.h"
#include "core/hosts/host_state.h"
#include "devserver/demo_service_nodes.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zatra::test {
namespace {

const QString countryLookupKey = QStringLiteral("countryLookup");

// All three country lookups on one https base.
QJsonObject lookupsAt(const QString &base)
{
    return {{QStringLiteral("json"), base}, {QStringLiteral("ipEcho"), base}, {QStringLiteral("countryByIp"), base}};
}

} // namespace

ApiTestServer::ApiTestServer(devserver::ServerOptions options)
{
    if (options.stateDir.empty()) options.stateDir = m_dir.filePath(QStringLiteral("devserver")).toStdString();
    m_server = std::make_unique<devserver::Server>(std::move(options));
}

ApiTestServer::~ApiTestServer()
{
    // Connections the app let go of are closed when deleted; a server stopping waits for the client's end of
    // each TLS connection (up to its 5 s read limit), and nothing deletes them while this blocks the thread.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_server->stop();
}

bool ApiTestServer::start(QString *error, const QJsonObject &extraSettings)
{
    std::string why;
    if (!m_server->start(&why)) {
        if (error) *error = QString::fromStdString(why);
        return false;
    }
    return writeSettings(extraSettings, error);
}

bool ApiTestServer::writeSettings(const QJsonObject &extraSettings, QString *error)
{
    QJsonObject settings = extraSettings;
    settings.insert(QStringLiteral("extraCaCertificates"), QJsonArray{QString::fromStdString(m_server->caCertificatePath())});
    // The public country lookups stay out of tests: refused at once unless a test names its own.
    if (!settings.contains(countryLookupKey)) settings.insert(countryLookupKey, lookupsAt(closedPortHost()));
    if (!settings.contains(QStringLiteral("signatureSubstitution")))
        settings.insert(QStringLiteral("signatureSubstitution"), QString::fromStdString(m_server->options().signatureSubstitution));
    QFile file(settingsPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(QJsonDocument(settings).toJson()) < 0) {
        if (error) *error = QStringLiteral("cannot write %1").arg(settingsPath());
        return false;
    }
    file.close();
    qputenv("ZATRA_SETTINGS", QFile::encodeName(settingsPath()));
    platform::InstallSettings::reload();
    return true;
}

QString ApiTestServer::httpsBase() const { return httpsBase(m_server->httpsPort()); }

QString ApiTestServer::httpsBase(int port) const { return QStringLiteral("https://127.0.0.1:%1").arg(port); }

QString ApiTestServer::httpBase() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server->httpPort()); }

QJsonObject ApiTestServer::countryLookupsHere() const { return {{countryLookupKey, lookupsAt(httpsBase())}}; }

QString ApiTestServer::settingsPath() const { return m_dir.filePath(QStringLiteral("settings.json")); }

void ApiTestServer::useAsChosenHost() const
{
    hostState().chosenHost = httpsBase();
    if (!hostState().workingHostList.contains(httpsBase())) hostState().workingHostList.append(httpsBase());
}

QJsonObject onlyTheTestServer()
{
    return {{QStringLiteral("apiHosts"), QJsonArray()},
            {QStringLiteral("backupPages"), QJsonArray()},
            {QStringLiteral("channelHosts"), QJsonObject()}};
}

quint16 closedLocalPort()
{
    // Held by a socket that is bound and never listens, for the whole run: a
    // port let go would be handed to the next program that binds port 0 (a
    // test beside this one), and a refused connection would become an answer.
    // Our own listeners may still take it over: both ends allow reuse.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    const int reuse = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0
        || getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(fd);
        return 0;
    }
    return ntohs(address.sin_port);
}

QString closedPortHost() { return QStringLiteral("https://127.0.0.1:%1").arg(closedLocalPort()); }

std::unique_ptr<devserver::StatusNodes> serveDemoFreeNodes(devserver::Server &server)
{
    auto nodes = std::make_unique<devserver::StatusNodes>(server.options().stateDir);
    std::map<std::string, int> ports;
    for (const auto &[id, host] : devserver::demoNodeHosts()) {
        if (id != "101" && id != "102") continue;
        devserver::StatusNodeOptions options;
        options.host = host;
        const int index = nodes->add(options);
        if (index < 0) return nullptr;
        ports[id] = nodes->port(size_t(index));
    }
    devserver::setDemoStatusPorts(ports);
    return nodes;
}

} // namespace zatra::test
