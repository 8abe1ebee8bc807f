#pragma once

#include "devserver/request_signature.h"

#include <httplib.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace devserver {

using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

struct ServerOptions {
    std::string host = "127.0.0.1";
    int httpPort = 0;     // 0: ephemeral
    int httpsPort = 0;    // 0: ephemeral, -1: no TLS listener
    std::string stateDir; // holds the local CA; unused without a TLS listener
    // Further HTTPS listeners (0: ephemeral), so tests have several hosts;
    // they serve the same routes with the same certificate.
    std::vector<int> extraHttpsPorts;
    // The address of each extra listener (missing or empty: host), so hosts
    // differ by address too; the certificate covers 127.0.0.1 to 127.0.0.16.
    std::vector<std::string> extraHttpsHosts;
    // -1: none; 0: ephemeral. Every TLS handshake on this port fails.
    int tlsFailurePort = -1;
    // Refuse requests whose signature is wrong or missing.
    bool verifySignatures = true;
    std::string signatureSubstitution = defaultSignatureSubstitution;
};

// A fixed answer for one path, written to the socket as it stands: status
// line, headers and body are exactly these.
struct ScriptedAnswer {
    int status = 200;
    std::string reason; // empty: the usual phrase of the status
    std::string body;
    std::string contentType = "application/json"; // empty: no Content-Type
    std::string charset;                          // added as "; charset=…" when set
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0}; // before each answer, 503s included
    int unavailableTimes = 0;           // answer 503 this many times first
    bool closeWithoutAnswer = false;    // drop the connection instead of answering
    int closeWithoutAnswerTimes = 0;    // drop it this many times first, then answer
    bool acceptUnsigned = false;        // no signature needed on this path
    // Instead of body: this many bytes of "x", written in pieces, with a
    // Content-Length or (streamChunked) chunked. Whether each stream was
    // sent whole is counted (streams()).
    size_t streamBytes = 0;
    bool streamChunked = false;
    // Set: plays only for requests whose "cmd" field is this, before a
    // script of the whole path; other commands go on as without it.
    std::string cmd;
};

// Streamed answers so far: sent whole, and cut short by the client closing.
struct StreamCounts {
    int finished = 0;
    int cutShort = 0;
};

struct RecordedRequest {
    std::string method;
    std::string target;                             // the request target exactly as sent
    std::string path;                               // decoded, without the query
    std::multimap<std::string, std::string> params; // the decoded query fields
    std::string body;
    std::string contentType;
    int port = 0;       // the listener that took it
    int clientPort = 0; // the client's end of the connection: equal on a reused one
    bool tls = false;
    std::chrono::steady_clock::time_point received;
    SignatureVerdict signature;
};

// A plain HTTP and an HTTPS listener (plus any extra HTTPS ones) serving the
// same routes, each on its own thread. The HTTPS listeners present a
// certificate from the LocalCa in stateDir.
//
// Every request is recorded, then its signature is checked (a refused one is
// counted and answered 401), then a scripted answer for its path is played;
// otherwise the routes answer.
class Server {
public:
    using Options = ServerOptions;

    explicit Server(Options options = {});
    ~Server();

    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // method: GET, POST, PUT, PATCH, DELETE or OPTIONS; pattern: a regex on
    // the path, its groups in Request::matches. On overlapping patterns the
    // first added wins, and they win over the built-in GET /health. Throws
    // std::invalid_argument for an unknown method and std::logic_error while
    // running.
    void addRoute(const std::string &method, const std::string &pattern, Handler handler);
    // Paths (regex) served without a signature; /health always is.
    void allowUnsigned(const std::string &pattern);

    // Replaces the script of path (exact, any method) and answer.cmd; port 0
    // plays it on every listener, another port only there. Safe while running.
    void script(const std::string &path, ScriptedAnswer answer, int port = 0);
    void clearScripts();

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requestsTo(const std::string &path) const;
    void clearRequests();
    int badSignatureCount() const;
    StreamCounts streams() const;
    // Ends the connection that took request, as a server dropping an idle
    // connection does; false when it is already gone.
    bool dropConnection(const RecordedRequest &request);

    // Returns once every listener accepts connections. On failure nothing is
    // left listening and *error says why.
    bool start(std::string *error = nullptr);
    void stop();
    bool isRunning() const;

    int httpPort() const;  // 0 while stopped
    int httpsPort() const; // 0 while stopped, -1 without a TLS listener
    std::vector<int> extraHttpsPorts() const;
    int tlsFailurePort() const;            // -1 without one, 0 while stopped
    std::string caCertificatePath() const; // empty without a TLS listener or state directory
    const Options &options() const { return m_options; }

private:
    struct Listener;
    struct TlsFailureListener;
    struct State;
    struct Route {
        std::string method;
        std::regex pattern;
        Handler handler;
    };

    void installRoutes(httplib::Server &server);
    void dispatch(const httplib::Request &req, httplib::Response &res);
    bool playScript(const httplib::Request &req, httplib::Response &res);
    void stream(const ScriptedAnswer &answer, httplib::Response &res);

    Options m_options;
    std::vector<Route> m_routes;
    std::shared_ptr<State> m_state;
    std::unique_ptr<Listener> m_http;
    std::unique_ptr<Listener> m_https;
    std::vector<std::unique_ptr<Listener>> m_extraHttps;
    std::unique_ptr<TlsFailureListener> m_tlsFailure;
};

} // namespace devserver
