#include "devserver/dev_server.h"

#include "devserver/local_ca.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <thread>

namespace devserver {

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(5);
// Short, so stop() is not held up by idle keep-alive clients for long.
constexpr time_t kKeepAliveSeconds = 1;

bool knownMethod(const std::string &method)
{
    for (const char *known : {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
        if (method == known) return true;
    }
    return false;
}

std::string endpoint(const std::string &host, int port)
{
    const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return shown + ":" + std::to_string(port);
}

} // namespace

struct Server::Listener {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    std::atomic<bool> finished = false;
    bool stopRequested = false;
    int port = 0;

    bool bind(const std::string &host, int requestedPort)
    {
        if (requestedPort == 0) port = server->bind_to_any_port(host);
        else port = server->bind_to_port(host, requestedPort) ? requestedPort : -1;
        return port > 0;
    }

    void run()
    {
        thread = std::thread([this] {
            server->listen_after_bind();
            finished = true;
        });
    }

    // The accept loop sets is_running() on its thread; stop() before that would be lost.
    bool waitUntilRunning(std::chrono::steady_clock::duration timeout) const
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!server->is_running()) {
            if (finished || std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

    // httplib asserts when stop() is called twice on a running server.
    void requestStop()
    {
        if (!thread.joinable() || stopRequested) return;
        while (!server->is_running() && !finished) std::this_thread::yield();
        server->stop();
        stopRequested = true;
    }

    void join()
    {
        requestStop();
        if (thread.joinable()) thread.join();
    }
};

Server::Server(Options options) : m_options(std::move(options)) {}

Server::~Server() { stop(); }

void Server::addRoute(const std::string &method, const std::string &pattern, Handler handler)
{
    if (!knownMethod(method)) throw std::invalid_argument("unsupported HTTP method for a route: " + method);
    if (isRunning()) throw std::logic_error("routes must be added before the server starts");
    m_routes.push_back({method, pattern, std::move(handler)});
}

void Server::installRoutes(httplib::Server &server) const
{
    for (const Route &route : m_routes) {
        const std::string &m = route.method;
        if (m == "GET") server.Get(route.pattern, route.handler);
        else if (m == "POST") server.Post(route.pattern, route.handler);
        else if (m == "PUT") server.Put(route.pattern, route.handler);
        else if (m == "PATCH") server.Patch(route.pattern, route.handler);
        else if (m == "DELETE") server.Delete(route.pattern, route.handler);
        else if (m == "OPTIONS") server.Options(route.pattern, route.handler);
    }
    server.Get("/health", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(R"({"status":"ok"})", "application/json");
    });
    server.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr ep) {
        std::string what = "unknown exception";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception &e) {
            what = e.what();
        } catch (...) {
        }
        res.status = 500;
        res.set_content("route handler failed: " + what, "text/plain");
    });
    server.set_keep_alive_timeout(kKeepAliveSeconds);
    // httplib's default adds SO_REUSEPORT, which would let a second server share
    // a busy port and silently split the traffic.
    server.set_socket_options([](socket_t sock) {
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
}

bool Server::start(std::string *error)
{
    if (isRunning()) return true;

    auto fail = [&](const std::string &message) {
        stop();
        if (error) *error = message;
        return false;
    };

    const Options &o = m_options;
    if (o.httpPort < 0 || o.httpPort > 65535) return fail("invalid HTTP port " + std::to_string(o.httpPort));
    if (o.httpsPort < -1 || o.httpsPort > 65535) return fail("invalid HTTPS port " + std::to_string(o.httpsPort));

    auto http = std::make_unique<Listener>();
    http->server = std::make_unique<httplib::Server>();
    std::unique_ptr<Listener> https;
    if (o.httpsPort != -1) {
        LocalCa ca(o.stateDir);
        std::string caError;
        if (!ca.ensure(&caError)) return fail(caError);
        https = std::make_unique<Listener>();
        https->server = std::make_unique<httplib::SSLServer>(ca.serverCertificatePath().c_str(),
                                                            ca.serverKeyPath().c_str());
        if (!https->server->is_valid()) return fail("cannot load the TLS certificate " + ca.serverCertificatePath());
    }

    // Each listener runs as soon as it is bound: httplib can only close a
    // bound socket through a running accept loop, so a later failure's stop()
    // releases the port again.
    installRoutes(*http->server);
    if (!http->bind(o.host, o.httpPort)) return fail("cannot listen for HTTP on " + endpoint(o.host, o.httpPort));
    m_http = std::move(http);
    m_http->run();
    if (https) {
        installRoutes(*https->server);
        if (!https->bind(o.host, o.httpsPort))
            return fail("cannot listen for HTTPS on " + endpoint(o.host, o.httpsPort));
        m_https = std::move(https);
        m_https->run();
    }

    if (!m_http->waitUntilRunning(kStartTimeout) || (m_https && !m_https->waitUntilRunning(kStartTimeout)))
        return fail("listeners on " + o.host + " did not start");
    return true;
}

void Server::stop()
{
    // Both first, so their keep-alive connections wind down in parallel.
    for (Listener *listener : {m_http.get(), m_https.get()}) {
        if (listener) listener->requestStop();
    }
    for (Listener *listener : {m_http.get(), m_https.get()}) {
        if (listener) listener->join();
    }
    m_http.reset();
    m_https.reset();
}

bool Server::isRunning() const { return m_http != nullptr; }

int Server::httpPort() const { return m_http ? m_http->port : 0; }

int Server::httpsPort() const
{
    if (m_options.httpsPort == -1) return -1;
    return m_https ? m_https->port : 0;
}

std::string Server::caCertificatePath() const
{
    if (m_options.httpsPort == -1 || m_options.stateDir.empty()) return {};
    return LocalCa(m_options.stateDir).caCertificatePath();
}

} // namespace devserver
