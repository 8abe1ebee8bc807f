/*
 * Runs a scriptable HTTP and HTTPS server inside the calling process. start() checks the options,
 * prepares the certificate, then binds and launches one accept thread per listener; httplib's
 * workers bring requests to dispatch(), which records them, checks the signature, and tries
 * scripts, then routes, then the built-in health answer. What changes while serving lives in State
 * under one mutex, whereas the routes are read without a lock and so are fixed before the start.
 * Scripted answers bypass httplib and write to the connection's own socket. stop() wakes delayed
 * answers, stops the accept loops, ends idle connections and joins the threads.
 */
#include "devserver/dev_server.h"

#include "devserver/local_ca.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

namespace devserver {

namespace {

// Applies to each listener in turn, not to start() as a whole.
constexpr auto startTimeout = std::chrono::seconds(5);
// Longer than a client keeps an idle connection (the app: 3 s), so that the
// client is the one that lets go, as with a real service; otherwise a request
// can go out on a connection the server is closing. stop() ends idle
// connections itself, so this does not hold it up.
constexpr time_t keepAliveSeconds = 10;
constexpr size_t keepAliveRequests = 100;
constexpr const char *methods[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};

// HEAD is missing on purpose of the lookup: dispatch() treats it as GET, so a route for GET serves
// it too.
bool knownMethod(const std::string &method)
{
    for (const char *known : methods) {
        if (method == known) return true;
    }
    return false;
}

std::string endpoint(const std::string &host, int port)
{
    // An IPv6 address needs brackets to keep its colons apart from the port's: "::1" and 8080 give
    // "[::1]:8080".
    const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return shown + ":" + std::to_string(port);
}

// A client that hangs up early must not take the process down: threads
// started from here inherit a mask with SIGPIPE blocked, so writes to a
// closed socket just fail.
void blockSigpipeOnThisThread()
{
    // The plain sends below pass MSG_NOSIGNAL, but SSL_write has no such flag and depends on this
    // mask.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

const char *standardReason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Unknown";
    }
}

// Other families, such as Unix sockets met while walking the descriptors, give -1, which matches
// no real port.
int portOf(const sockaddr_storage &address)
{
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    return -1;
}

std::string addressOf(const sockaddr_storage &address)
{
    // Zeroed, so a family that is neither IPv4 nor IPv6 yields an empty string.
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(address).sin_addr, text, sizeof text);
    else if (address.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 &>(address).sin6_addr, text, sizeof text);
    return text;
}

// Calls found with each connected socket of this process and its two ends,
// until it answers true.
template<typename Found>
void eachConnectedSocket(Found found)
{
    // Linux lists a process's open descriptors here, one entry named by number for each. Without
    // the directory, found is simply not called.
    DIR *dir = opendir("/proc/self/fd");
    if (!dir) return;
    while (const dirent *entry = readdir(dir)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which are not numbers, and the descriptor that this very walk has
        // opened.
        if (!end || *end != '\0' || fd == dirfd(dir)) continue;
        sockaddr_storage local{}, peer{};
        socklen_t localLength = sizeof local, peerLength = sizeof peer;
        // This call fails for descriptors that are not sockets, and the next one for sockets
        // without a peer, which drops the listening ones.
        if (getsockname(int(fd), reinterpret_cast<sockaddr *>(&local), &localLength) != 0) continue;
        if (getpeername(int(fd), reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0) continue;
        // Leaves by break rather than return, so the directory is still closed.
        if (found(int(fd), local, peer)) break;
    }
    closedir(dir);
}

// The socket of this process whose ends are on localPort and on peerPort
// (at peerAddress unless empty), or -1.
int socketWithEnds(int localPort, int peerPort, const std::string &peerAddress)
{
    // When the client lives in this process too, both ends of the connection are found, with their
    // ports swapped. With a listener on 8080 and a client on 50000, only the server's end has
    // local port 8080 and peer port 50000, so the client's own socket is not picked.
    int found = -1;
    eachConnectedSocket([&](int fd, const sockaddr_storage &local, const sockaddr_storage &peer) {
        if (portOf(local) != localPort || portOf(peer) != peerPort || (!peerAddress.empty() && addressOf(peer) != peerAddress))
            return false;
        found = fd;
        return true;
    });
    return found;
}

// Ends the reading side of every connection accepted on localPort: a worker
// waiting for the next request on a kept-alive connection reads its end at
// once and closes it, while an answer being written still goes out whole.
void endReadingOnConnectionsTo(int localPort)
{
    eachConnectedSocket([&](int fd, const sockaddr_storage &local, const sockaddr_storage &) {
        // Answers false each time, so the walk goes on to the remaining connections.
        if (portOf(local) == localPort) shutdown(fd, SHUT_RD);
        return false;
    });
}

// httplib does not hand its socket to handlers; a scripted answer needs it
// to write its own status line or to hang up. For TLS the SSL object knows
// it; for plain HTTP it is the socket with this connection's two ends.
int connectionSocket(const httplib::Request &req)
{
    if (req.ssl) return SSL_get_fd(req.ssl);
    return socketWithEnds(req.local_port, req.remote_port, req.remote_addr);
}

// Writes a whole response and ends the connection, so httplib's own answer
// that follows the handler goes nowhere.
bool writeRawResponse(const httplib::Request &req, const std::string &bytes)
{
    // Without a socket nothing has been written yet, so false lets the caller answer through
    // httplib instead.
    const int fd = connectionSocket(req);
    if (fd < 0) return false;
    size_t offset = 0;
    if (req.ssl) {
        SSL *ssl = const_cast<SSL *>(req.ssl);
        // A write may take only part of the bytes, hence the loop. A failed write ends it, but the
        // result stays true: the connection was found and is being ended, so a second answer would
        // make no sense.
        while (offset < bytes.size()) {
            const int n = SSL_write(ssl, bytes.data() + offset, int(bytes.size() - offset));
            if (n <= 0) break;
            offset += size_t(n);
        }
        // Sends the TLS close notice, by which the client can tell a complete end from a cut one.
        // It has to come before the socket's writing side is shut below.
        SSL_shutdown(ssl);
    } else {
        while (offset < bytes.size()) {
            const ssize_t n = send(fd, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
            if (n <= 0) break;
            offset += size_t(n);
        }
    }
    // Only shut down, not closed: the descriptor belongs to httplib, which closes it later.
    // Closing it here could let its number be reused for another connection before that.
    shutdown(fd, SHUT_WR);
    return true;
}

// Ends both directions without a byte of answer or a TLS close notice, so the client sees the
// connection break. The descriptor itself is again left to httplib.
void hangUp(const httplib::Request &req)
{
    const int fd = connectionSocket(req);
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

std::string rawResponse(const httplib::Request &req, const ScriptedAnswer &answer)
{
    // A status with no scripted reason gets the usual phrase, 503 for instance "Service
    // Unavailable"; one outside the list above gets "Unknown".
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " "
                      + (answer.reason.empty() ? std::string(standardReason(answer.status)) : answer.reason) + "\r\n";
    if (!answer.contentType.empty()) {
        out += "Content-Type: " + answer.contentType;
        if (!answer.charset.empty()) out += "; charset=" + answer.charset;
        out += "\r\n";
    }
    for (const auto &[name, value] : answer.headers) out += name + ": " + value + "\r\n";
    // The length is that of the body even for HEAD, where the body is then left out, as HTTP
    // allows. "Connection: close" agrees with writeRawResponse(), which ends the connection after
    // the last byte.
    out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
    if (req.method != "HEAD") out += answer.body;
    return out;
}

// The reason goes into the JSON unescaped, so it must hold no quotes, backslashes or control
// characters; the one caller passes a fixed phrase.
std::string errorBody(const std::string &reason)
{
    return R"({"error":{"code":401,"reason":")" + reason + R"(","message":")" + reason + R"("}})";
}

} // namespace

// What request threads and the owner's calls share. The mutex guards the fields other than the
// checker, which dispatch() uses without holding it. Streams keep only a weak reference to this,
// so a late one does not prolong its life.
struct Server::State {
    struct Script {
        std::string path;
        int port = 0;
        ScriptedAnswer answer;
        // How many requests this script has been chosen for, including those answered with 503 or
        // dropped.
        int served = 0;
    };

    explicit State(std::string table) : checker(std::move(table)) {}

    mutable std::mutex mutex;
    std::condition_variable wake;
    // Changed under the mutex, so a thread about to sleep cannot miss the wake-up between its test
    // and its wait.
    bool stopping = false;
    std::vector<RecordedRequest> requests;
    int badSignatures = 0;
    StreamCounts streams;
    std::vector<Script> scripts;
    std::vector<std::regex> unsignedPaths;
    SignatureChecker checker;

    // False when the server stops first.
    bool sleep(std::chrono::milliseconds delay)
    {
        // The lock is released during the wait, so other requests proceed. wait_for returns the
        // value of stopping, which is negated here: a delay that runs out gives true, a stop gives
        // false, at once if it was already set.
        std::unique_lock lock(mutex);
        return !wake.wait_for(lock, delay, [this] { return stopping; });
    }
};

// One httplib server and its accept thread. The order is bind(), run(), waitUntilRunning(), then
// requestStop() and join(). A Listener must be joined before it is destroyed once it has run,
// since destroying a joinable std::thread terminates the process.
struct Server::Listener {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    // Set by the accept thread when its loop has returned, so those waiting for is_running() give
    // up instead of waiting for a loop that has already ended.
    std::atomic<bool> finished = false;
    bool stopRequested = false;
    int port = 0;

    bool bind(const std::string &host, int requestedPort)
    {
        // Port 0 lets the system choose, and httplib returns its choice. Otherwise the requested
        // port is kept, or -1 marks the failure, so port is usable only after true.
        if (requestedPort == 0) port = server->bind_to_any_port(host);
        else port = server->bind_to_port(host, requestedPort) ? requestedPort : -1;
        return port > 0;
    }

    void run()
    {
        thread = std::thread([this] {
            blockSigpipeOnThisThread(); // before httplib makes its worker threads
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
        // No thread means run() was not called and there is no loop to stop. The flag matters
        // because stop() asks every listener first and join() then asks again.
        if (!thread.joinable() || stopRequested) return;
        while (!server->is_running() && !finished) std::this_thread::yield();
        server->stop();
        stopRequested = true;
    }

    void join()
    {
        // Can be repeated: after the first join the thread is no longer joinable, and both steps
        // do nothing.
        requestStop();
        if (thread.joinable()) thread.join();
    }
};

// Takes the client's hello and answers a fatal handshake_failure alert.
struct Server::TlsFailureListener {
    int fd = -1;
    int port = 0;
    std::thread thread;
    // Read by the thread between connections. An idle thread notices it within about 50 ms; one
    // waiting for a silent client's hello can take up to 2 s longer.
    std::atomic<bool> stopping = false;

    // Joins by itself, so dropping the pointer in Server::stop() is enough to end the thread.
    ~TlsFailureListener() { join(); }

    bool bind(const std::string &host, int requestedPort)
    {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        // Only numeric addresses are accepted, so no name lookup can delay the start.
        hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
        addrinfo *found = nullptr;
        if (getaddrinfo(host.c_str(), std::to_string(requestedPort).c_str(), &hints, &found) != 0 || !found) return false;
        fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
        const int yes = 1;
        const bool ok = fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0
                        && ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && listen(fd, 16) == 0;
        freeaddrinfo(found);
        // A descriptor opened before the failure stays in fd, and the destructor closes it.
        if (!ok) return false;
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        // With port 0 the system has chosen the port, so the real one is read back from the
        // socket.
        getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length);
        port = portOf(local);
        return port > 0;
    }

    void run()
    {
        thread = std::thread([this] {
            while (!stopping) {
                pollfd listening{fd, POLLIN, 0};
                // The short timeout is what lets the loop look at stopping again; a blocking
                // accept would keep join() waiting for a next client.
                if (poll(&listening, 1, 50) <= 0) continue;
                const int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) continue;
                pollfd hello{client, POLLIN, 0};
                // Clients are handled one at a time, so a silent one is given at most 2 s before
                // it gets the alert anyway. The hello's content does not matter, but it is read
                // because closing a socket with unread data can reset the connection and lose the
                // alert.
                if (poll(&hello, 1, 2000) > 0) {
                    char buffer[16384];
                    [[maybe_unused]] const ssize_t n = recv(client, buffer, sizeof buffer, 0);
                }
                const unsigned char alert[] = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x28};
                send(client, alert, sizeof alert, MSG_NOSIGNAL);
                shutdown(client, SHUT_WR);
                close(client);
            }
        });
    }

    void join()
    {
        // The order matters: the thread still polls fd until it has ended, so the socket is closed
        // only after the join. Setting fd to -1 keeps a second call from closing a number that may
        // since belong to something else.
        stopping = true;
        if (thread.joinable()) thread.join();
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

// State reads the table from m_options, not from the moved-from parameter. This works because
// m_options is declared, and therefore initialised, before m_state.
Server::Server(Options options) : m_options(std::move(options)), m_state(std::make_shared<State>(m_options.signatureSubstitution)) {}

Server::~Server() { stop(); }

void Server::addRoute(const std::string &method, const std::string &pattern, Handler handler)
{
    if (!knownMethod(method)) throw std::invalid_argument("unsupported HTTP method for a route: " + method);
    // dispatch() walks m_routes on several threads without a lock, so the list must not change
    // while the server runs.
    if (isRunning()) throw std::logic_error("routes must be added before the server starts");
    m_routes.push_back({method, std::regex(pattern), std::move(handler)});
}

void Server::allowUnsigned(const std::string &pattern)
{
    // Compiled before the lock is taken: an invalid pattern throws std::regex_error and leaves the
    // list as it was.
    std::regex compiled(pattern);
    std::lock_guard lock(m_state->mutex);
    m_state->unsignedPaths.push_back(std::move(compiled));
}

void Server::script(const std::string &path, ScriptedAnswer answer, int port)
{
    std::lock_guard lock(m_state->mutex);
    for (auto &script : m_state->scripts) {
        // Path, port and command together identify a script, so one for every port and one for a
        // single port can stand side by side for the same path.
        if (script.path == path && script.port == port && script.answer.cmd == answer.cmd) {
            script.answer = std::move(answer);
            // Starts the count again, so a replaced script plays its leading 503s or dropped
            // connections anew.
            script.served = 0;
            return;
        }
    }
    m_state->scripts.push_back({path, port, std::move(answer), 0});
}

void Server::clearScripts()
{
    std::lock_guard lock(m_state->mutex);
    // A request already being played is not affected, because playScript() works on its own copy
    // of the answer.
    m_state->scripts.clear();
}

std::vector<RecordedRequest> Server::requests() const
{
    std::lock_guard lock(m_state->mutex);
    // Returns a copy made under the lock, so the caller can go through it while new requests
    // arrive.
    return m_state->requests;
}

std::vector<RecordedRequest> Server::requestsTo(const std::string &path) const
{
    std::lock_guard lock(m_state->mutex);
    std::vector<RecordedRequest> out;
    for (const auto &request : m_state->requests) {
        if (request.path == path) out.push_back(request);
    }
    return out;
}

void Server::clearRequests()
{
    std::lock_guard lock(m_state->mutex);
    m_state->requests.clear();
    // The count belongs to the cleared requests and goes with them; the stream counts stay.
    m_state->badSignatures = 0;
}

int Server::badSignatureCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->badSignatures;
}

StreamCounts Server::streams() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->streams;
}

bool Server::dropConnection(const RecordedRequest &request)
{
    // The recorded ports are enough to find the connection again, so any peer address is accepted.
    const int fd = socketWithEnds(request.port, request.clientPort, {});
    return fd >= 0 && shutdown(fd, SHUT_RDWR) == 0;
}

// Only sets up the providers: httplib calls them after the handler has returned. The lambdas
// therefore own what they use, by value or through shared pointers, and hold no reference to
// answer or res. The caller ensures that streamBytes is above 0.
void Server::stream(const ScriptedAnswer &answer, httplib::Response &res)
{
    res.status = answer.status;
    const size_t total = answer.streamBytes;
    auto piece = std::make_shared<std::string>(64 * 1024, 'x');
    std::weak_ptr<State> state = m_state;
    const auto count = [state](bool whole) {
        // If the Server has gone meanwhile, the stream is simply not counted.
        if (const auto alive = state.lock()) {
            std::lock_guard lock(alive->mutex);
            ++(whole ? alive->streams.finished : alive->streams.cutShort);
        }
    };
    // Writes the piece at offset; false (and counted) when the client has gone.
    const auto write = [total, piece, count](size_t offset, httplib::DataSink &sink) {
        // The last piece is shorter: a total of 100000 bytes goes out as 65536 and then 34464.
        const size_t size = std::min(piece->size(), total - offset);
        if (!sink.write(piece->data(), size)) {
            count(false);
            return false;
        }
        // True only for the piece that reaches the total, so a whole stream is counted once.
        if (offset + size == total) count(true);
        return true;
    };
    const std::string type = answer.contentType.empty() ? "text/plain" : answer.contentType;
    if (answer.streamChunked) {
        res.set_chunked_content_provider(type, [total, write](size_t offset, httplib::DataSink &sink) {
            // Chunked answers have no announced length, so httplib keeps asking until done() is
            // called; the extra call at the end does that.
            if (offset >= total) {
                sink.done();
                return true;
            }
            return write(offset, sink);
        });
        return;
    }
    // Here httplib knows the total and stops by itself once that many bytes are written.
    res.set_content_provider(total, type, [write](size_t offset, size_t, httplib::DataSink &sink) { return write(offset, sink); });
}

void Server::installRoutes(httplib::Server &server)
{
    // One catch-all per method leads to dispatch(), so that requests without a route are recorded
    // and checked as well. httplib hands HEAD requests to the Get handlers.
    const auto handler = [this](const httplib::Request &req, httplib::Response &res) { dispatch(req, res); };
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Patch(".*", handler);
    server.Delete(".*", handler);
    server.Options(".*", handler);
    server.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr ep) {
        std::string what = "unknown exception";
        // An exception_ptr can only be examined by rethrowing it. Anything not derived from
        // std::exception keeps the default text.
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception &e) {
            what = e.what();
        } catch (...) {}
        res.status = 500;
        res.set_content("route handler failed: " + what, "text/plain");
    });
    server.set_keep_alive_timeout(keepAliveSeconds);
    // httplib closes a connection after five requests by default; clients here reuse theirs for longer.
    server.set_keep_alive_max_count(keepAliveRequests);
    // Headers and body go out in separate writes; with Nagle on, a reused
    // connection waits out the client's delayed acknowledgement (40 ms).
    server.set_tcp_nodelay(true);
    // httplib's default adds SO_REUSEPORT, which would let a second server share
    // a busy port and silently split the traffic.
    server.set_socket_options([](socket_t sock) {
        // Allows binding a port again soon after a restart, while old connections on it are still
        // in TIME_WAIT.
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
}

// Runs on httplib's worker threads, several at a time, so shared state is touched only in short
// locked blocks, and handlers run with the lock released.
void Server::dispatch(const httplib::Request &req, httplib::Response &res)
{
    RecordedRequest record;
    record.received = std::chrono::steady_clock::now();
    record.method = req.method;
    record.target = req.target;
    record.path = req.path;
    record.params = req.params;
    record.body = req.body;
    record.contentType = req.get_header_value("Content-Type");
    record.port = req.local_port;
    record.clientPort = req.remote_port;
    record.tls = req.ssl != nullptr;

    bool exempt = !m_options.verifySignatures || req.path == "/health";
    {
        std::lock_guard lock(m_state->mutex);
        // regex_match must cover the whole path: the pattern "/api" does not exempt "/api/user".
        for (const auto &pattern : m_state->unsignedPaths) exempt = exempt || std::regex_match(req.path, pattern);
        for (const auto &script : m_state->scripts) {
            // The script's command is not compared here, so acceptUnsigned on a script for one
            // command exempts the path for every command.
            if (script.path == req.path && script.answer.acceptUnsigned && (script.port == 0 || script.port == req.local_port))
                exempt = true;
        }
    }
    // Checks the target as it was sent, not the decoded path. An exempt request skips this and
    // keeps the default verdict in its record.
    if (!exempt) record.signature = m_state->checker.check(req.target, req.body);
    const bool refused = !exempt && record.signature.state != SignatureState::Valid;
    {
        std::lock_guard lock(m_state->mutex);
        // Recorded before any answer goes out, so a client that has its answer will find the
        // request in requests(). The count changes under the same lock.
        m_state->requests.push_back(record);
        if (refused) ++m_state->badSignatures;
    }
    if (refused) {
        res.status = 401;
        res.set_content(errorBody("invalid sign"), "application/json");
        return;
    }

    if (playScript(req, res)) return;

    const std::string method = req.method == "HEAD" ? "GET" : req.method;
    for (const Route &route : m_routes) {
        if (route.method != method) continue;
        httplib::Match match;
        // The groups in match point into req.path, which lives as long as the request, so handlers
        // can read them.
        if (!std::regex_match(req.path, match, route.pattern)) continue;
        const_cast<httplib::Request &>(req).matches = match; // httplib owns the request; handlers read the groups
        route.handler(req, res);
        return;
    }
    if (method == "GET" && req.path == "/health") {
        res.set_content(R"({"status":"ok"})", "application/json");
        return;
    }
    res.status = 404;
}

// Answers true when a script has dealt with the request, even by hanging up, and false when
// dispatch() should go on to the routes.
bool Server::playScript(const httplib::Request &req, httplib::Response &res)
{
    // Filled with a copy under the lock, so the delay and the writing below hold up no other
    // request and survive a replaced script.
    ScriptedAnswer answer;
    bool unavailable = false;
    bool dropped = false;
    {
        std::lock_guard lock(m_state->mutex);
        State::Script *chosen = nullptr;
        const std::string cmd = req.has_param("cmd") ? req.get_param_value("cmd") : std::string();
        // A script of the request's command first, then one of the whole path;
        // one of the listener's port before one of every port.
        const auto rank = [&](const State::Script &script) { return (script.answer.cmd.empty() ? 0 : 2) + (script.port == 0 ? 0 : 1); };
        for (auto &script : m_state->scripts) {
            if (script.path != req.path || (script.port != 0 && script.port != req.local_port)) continue;
            if (!script.answer.cmd.empty() && script.answer.cmd != cmd) continue;
            // The ranks are 3 for command and port, 2 for command only, 1 for port only and 0 for
            // neither. Ties cannot arise, since script() keeps one entry for each path, port and
            // command.
            if (!chosen || rank(script) > rank(*chosen)) chosen = &script;
        }
        if (!chosen) return false;
        // Both limits are compared with the same count, before it rises, and 503 takes precedence
        // below. With unavailableTimes 1 and closeWithoutAnswerTimes 3, the first request gets
        // 503, the second and third are dropped, and the fourth is answered.
        unavailable = chosen->served < chosen->answer.unavailableTimes;
        dropped = chosen->served < chosen->answer.closeWithoutAnswerTimes;
        ++chosen->served;
        answer = chosen->answer;
    }

    // A stop during the delay ends the connection unanswered, so that the worker is free and
    // join() need not wait out the delay.
    if (answer.delay.count() > 0 && !m_state->sleep(answer.delay)) {
        hangUp(req);
        return true;
    }
    if (unavailable) {
        // Built afresh, so the 503 carries none of the script's headers, body or reason.
        ScriptedAnswer busy;
        busy.status = 503;
        busy.contentType.clear();
        answer = busy;
    } else if (answer.closeWithoutAnswer || dropped) {
        hangUp(req);
        return true;
    } else if (answer.streamBytes > 0) {
        stream(answer, res);
        return true;
    }
    if (!writeRawResponse(req, rawResponse(req, answer))) {
        // No socket found: answer through httplib, without the own reason phrase.
        res.status = answer.status;
        const std::string type = answer.contentType + (answer.charset.empty() ? "" : "; charset=" + answer.charset);
        res.set_content(answer.body, type.c_str());
    }
    return true;
}

bool Server::start(std::string *error)
{
    if (isRunning()) return true;

    // Goes through stop(), so listeners that are already running are ended and their ports
    // released before the error is reported.
    auto fail = [&](const std::string &message) {
        stop();
        if (error) *error = message;
        return false;
    };

    const Options &o = m_options;
    // 0 asks for a free port. -1 means "none" and is therefore accepted only for the HTTPS and TLS
    // failure ports.
    if (o.httpPort < 0 || o.httpPort > 65535) return fail("invalid HTTP port " + std::to_string(o.httpPort));
    if (o.httpsPort < -1 || o.httpsPort > 65535) return fail("invalid HTTPS port " + std::to_string(o.httpsPort));
    for (const int port : o.extraHttpsPorts) {
        if (port < 0 || port > 65535) return fail("invalid HTTPS port " + std::to_string(port));
    }
    if (!o.extraHttpsPorts.empty() && o.httpsPort == -1) return fail("extra HTTPS listeners need the TLS listener");
    if (o.tlsFailurePort < -1 || o.tlsFailurePort > 65535) return fail("invalid TLS failure port " + std::to_string(o.tlsFailurePort));
    std::string tableError;
    if (!isValidSubstitutionTable(o.signatureSubstitution, &tableError)) return fail(tableError);

    {
        std::lock_guard lock(m_state->mutex);
        // Undoes an earlier stop(); if it stayed set, scripted delays would end at once and hang
        // up.
        m_state->stopping = false;
    }

    auto http = std::make_unique<Listener>();
    http->server = std::make_unique<httplib::Server>();
    // All HTTPS servers are created, and their certificate loaded, before the first port is bound,
    // so trouble with the certificate shows while nothing is listening.
    std::vector<std::unique_ptr<Listener>> https;
    std::string certificate, key;
    if (o.httpsPort != -1) {
        LocalCa ca(o.stateDir);
        std::string caError;
        if (!ca.ensure(&caError)) return fail(caError);
        certificate = ca.serverCertificatePath();
        key = ca.serverKeyPath();
        // Index 0 is the main HTTPS listener; index i above it belongs to extraHttpsPorts[i - 1].
        for (size_t i = 0; i < 1 + o.extraHttpsPorts.size(); ++i) {
            auto listener = std::make_unique<Listener>();
            listener->server = std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str());
            if (!listener->server->is_valid()) return fail("cannot load the TLS certificate " + certificate);
            https.push_back(std::move(listener));
        }
    }

    // Each listener runs as soon as it is bound: httplib can only close a
    // bound socket through a running accept loop, so a later failure's stop()
    // releases the port again.
    installRoutes(*http->server);
    if (!http->bind(o.host, o.httpPort)) return fail("cannot listen for HTTP on " + endpoint(o.host, o.httpPort));
    // From here on isRunning() is true and stop() can reach the listener, although start() still
    // has work to do.
    m_http = std::move(http);
    m_http->run();
    for (size_t i = 0; i < https.size(); ++i) {
        const int port = i == 0 ? o.httpsPort : o.extraHttpsPorts[i - 1];
        const std::string host =
            i > 0 && i - 1 < o.extraHttpsHosts.size() && !o.extraHttpsHosts[i - 1].empty() ? o.extraHttpsHosts[i - 1] : o.host;
        installRoutes(*https[i]->server);
        if (!https[i]->bind(host, port)) return fail("cannot listen for HTTPS on " + endpoint(host, port));
        https[i]->run();
        // Handed to its member right after run(), because fail() stops only what the members hold;
        // a running listener left in the local vector would be destroyed unjoined.
        if (i == 0) m_https = std::move(https[i]);
        else m_extraHttps.push_back(std::move(https[i]));
    }
    if (o.tlsFailurePort != -1) {
        auto refusing = std::make_unique<TlsFailureListener>();
        if (!refusing->bind(o.host, o.tlsFailurePort))
            return fail("cannot listen for failing TLS on " + endpoint(o.host, o.tlsFailurePort));
        refusing->run();
        m_tlsFailure = std::move(refusing);
    }

    // The TLS failure listener needs no wait: its socket already listens after bind(), so early
    // clients queue until its thread accepts them.
    bool running = m_http->waitUntilRunning(startTimeout) && (!m_https || m_https->waitUntilRunning(startTimeout));
    for (const auto &listener : m_extraHttps) running = running && listener->waitUntilRunning(startTimeout);
    if (!running) return fail("listeners on " + o.host + " did not start");
    return true;
}

// Can be called at any time by the owner, even before a start or twice, since missing listeners
// are skipped. The steps build on each other: delayed answers are woken, accepting ends, idle
// connections are cut short, and only then are the threads joined.
void Server::stop()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->wake.notify_all();

    std::vector<Listener *> listeners{m_http.get(), m_https.get()};
    for (const auto &listener : m_extraHttps) listeners.push_back(listener.get());
    // All first, so their keep-alive connections wind down in parallel.
    for (Listener *listener : listeners) {
        if (listener) listener->requestStop();
    }
    // Nothing new is accepted now; what is kept alive ends without waiting out its idle limit.
    for (Listener *listener : listeners) {
        if (listener) endReadingOnConnectionsTo(listener->port);
    }
    for (Listener *listener : listeners) {
        if (listener) listener->join();
    }
    // Destroyed only now that their threads have ended. With m_http empty, isRunning() is false
    // and routes may be added again.
    m_http.reset();
    m_https.reset();
    m_extraHttps.clear();
    m_tlsFailure.reset();
}

bool Server::isRunning() const { return m_http != nullptr; }

int Server::httpPort() const { return m_http ? m_http->port : 0; }

int Server::httpsPort() const
{
    if (m_options.httpsPort == -1) return -1;
    // The port actually bound, which differs from the option when that is 0.
    return m_https ? m_https->port : 0;
}

std::vector<int> Server::extraHttpsPorts() const
{
    std::vector<int> ports;
    for (const auto &listener : m_extraHttps) ports.push_back(listener->port);
    return ports;
}

int Server::tlsFailurePort() const
{
    if (m_options.tlsFailurePort == -1) return -1;
    return m_tlsFailure ? m_tlsFailure->port : 0;
}

std::string Server::caCertificatePath() const
{
    // Needs no running server: the path follows from the state directory, and start() is what
    // makes sure the certificate exists.
    if (m_options.httpsPort == -1 || m_options.stateDir.empty()) return {};
    return LocalCa(m_options.stateDir).caCertificatePath();
}

} // namespace devserver
