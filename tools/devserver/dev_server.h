#pragma once

#include <httplib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace devserver {

using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

struct ServerOptions {
    std::string host = "127.0.0.1";
    int httpPort = 0;      // 0: ephemeral
    int httpsPort = 0;     // 0: ephemeral, -1: no TLS listener
    std::string stateDir;  // holds the local CA; unused without a TLS listener
};

// A plain HTTP and an HTTPS listener serving the same routes, each on its own
// thread. The HTTPS listener presents a certificate from the LocalCa in
// stateDir.
class Server {
public:
    using Options = ServerOptions;

    explicit Server(Options options = {});
    ~Server();

    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // method: GET, POST, PUT, PATCH, DELETE or OPTIONS; pattern: a regex on
    // the path, its groups in Request::matches. Routes are installed on both
    // listeners by start(); on overlapping patterns the first added wins, and
    // they win over the built-in GET /health. Throws std::invalid_argument for
    // an unknown method and std::logic_error while running.
    void addRoute(const std::string &method, const std::string &pattern, Handler handler);

    // Returns once both listeners accept connections. On failure nothing is
    // left listening and *error says why.
    bool start(std::string *error = nullptr);
    void stop();
    bool isRunning() const;

    int httpPort() const;                   // 0 while stopped
    int httpsPort() const;                  // 0 while stopped, -1 without a TLS listener
    std::string caCertificatePath() const;  // empty without a TLS listener or state directory
    const Options &options() const { return m_options; }

private:
    struct Listener;
    struct Route {
        std::string method;
        std::string pattern;
        Handler handler;
    };

    void installRoutes(httplib::Server &server) const;

    Options m_options;
    std::vector<Route> m_routes;
    std::unique_ptr<Listener> m_http;
    std::unique_ptr<Listener> m_https;
};

} // namespace devserver
