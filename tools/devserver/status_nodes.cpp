/*
 * Runs small TLS servers that answer GET /system/state as scripted, including slow, broken and
 * refusing behaviour. StatusNodes::add() gets a certificate from the CA in the state directory,
 * binds a socket and, unless the node is to refuse, starts an accept thread that gives each client
 * its own thread. A client thread copies the script, reads and records the request head and then
 * acts on the script's mode. The node's mutex guards the script, the records and the client lists;
 * stop() wakes and joins the threads before the node can go away.
 */
#include "devserver/status_nodes.h"

#include "devserver/local_ca.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace devserver {
namespace {

// Tested before each read of up to 4096 bytes, so a stored head can exceed it by at most 4095
// bytes.
constexpr size_t requestLimit = 16 * 1024;
// Applies to each wait on the socket and not to the whole exchange; it keeps a silent client from
// holding its thread for ever.
constexpr int clientTimeoutSeconds = 10;

using SslCtxPtr = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
using SslPtr = std::unique_ptr<SSL, decltype(&SSL_free)>;

// Writing to a connection the client has closed would otherwise raise SIGPIPE and end the process.
// The mask belongs to the thread and is inherited, so the call in the accept thread also covers
// the client threads it starts.
void blockSigpipe()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Control characters are dropped and not escaped, so the text can come out shorter than it went
// in.
std::string jsonQuoted(const std::string &text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) continue;
        out += c;
    }
    return out + "\"";
}

// The raw "t" of "GET /system/state?t=<host> HTTP/1.1"; none for another target.
std::optional<std::string> askedHost(const std::string &head)
{
    const std::string prefix = "GET /system/state?t=";
    if (head.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    // The space before the HTTP version ends the value, so a further "&x=1" stays part of it. "GET
    // /system/state?t= HTTP/1.1" gives an empty host, which still counts as asked.
    const size_t end = head.find(' ', prefix.size());
    if (end == std::string::npos) return std::nullopt;
    return head.substr(prefix.size(), end - prefix.size());
}

// The header announces a close because a connection serves a single request.
std::string httpAnswer(int status, const std::string &body)
{
    const char *reason = status == 200 ? "OK" : "Not Found";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: application/json\r\nContent-Length: "
           + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// delayJson and ip6Json go in as they are, so they must already be JSON; an empty one leaves its
// member out. Host "a.test" with the delay "12" gives {"t":"a.test","delay":12}. A set
// answeredHost takes the place of the host asked for.
std::string stateBody(const StatusScript &script, const std::string &asked)
{
    std::string body = "{\"t\":" + jsonQuoted(script.answeredHost.value_or(asked));
    if (!script.delayJson.empty()) body += ",\"delay\":" + script.delayJson;
    if (!script.ip6Json.empty()) body += ",\"ip6\":" + script.ip6Json;
    return body + "}";
}

bool writeAll(SSL *ssl, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // The cap keeps the length within the int that SSL_write() takes. A failed or timed-out
        // write ends the loop, and the rest is not sent.
        const int n = SSL_write(ssl, bytes.data() + done, int(std::min<size_t>(bytes.size() - done, 16384)));
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

SslCtxPtr serverContext(const LocalCa::Issued &issued, std::string *error)
{
    SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    // The BIO reads straight from the string without copying it, so issued must outlive this
    // function's use of it.
    std::unique_ptr<BIO, decltype(&BIO_free)> certBio(BIO_new_mem_buf(issued.certificatePem.data(), int(issued.certificatePem.size())),
                                                      BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new_mem_buf(issued.keyPem.data(), int(issued.keyPem.size())), BIO_free);
    X509 *cert = certBio ? PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr) : nullptr;
    EVP_PKEY *key = keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr) : nullptr;
    // The certificate goes in first, so that loading the key also checks that the two belong
    // together.
    const bool ok = ctx && cert && key && SSL_CTX_use_certificate(ctx.get(), cert) == 1 && SSL_CTX_use_PrivateKey(ctx.get(), key) == 1;
    // The context holds its own references, so these are released on success and failure alike;
    // both functions accept null.
    X509_free(cert);
    EVP_PKEY_free(key);
    // OpenSSL's error queue belongs to the thread, and entries left in it could be taken for
    // errors of a later call.
    ERR_clear_error();
    if (!ok) {
        if (error) *error = "cannot load the status node certificate";
        return SslCtxPtr(nullptr, SSL_CTX_free);
    }
    return ctx;
}

// Returns a socket that is bound but not yet listening, or -1. The caller owns it and decides
// whether to listen.
int bindSocket(const std::string &address, int port, std::string *error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Only address literals are accepted, so no name lookup takes place.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
    addrinfo *found = nullptr;
    if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
        if (error) *error = "not an address: " + address;
        return -1;
    }
    const int fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    const int yes = 1;
    // SO_REUSEADDR allows a fixed port to be bound again while connections of an earlier run are
    // still winding down.
    const bool ok =
        fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0 && ::bind(fd, found->ai_addr, found->ai_addrlen) == 0;
    freeaddrinfo(found);
    if (!ok) {
        if (error) *error = "cannot bind " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// Asks the socket itself, because after binding port 0 only the system knows the number.
int boundPort(int fd)
{
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0) return -1;
    if (local.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in *>(&local)->sin_port);
    return ntohs(reinterpret_cast<sockaddr_in6 *>(&local)->sin6_port);
}

} // namespace

// add() sets the context, socket, port and options before run() starts a thread. After that the
// script and the fields below the mutex are used under the lock, while host and address stay
// fixed.
struct StatusNodes::Node {
    struct Connection {
        std::thread thread;
        std::atomic<bool> done = false;
    };

    StatusNodeOptions options;
    SslCtxPtr ctx{nullptr, SSL_CTX_free};
    int fd = -1;
    int port = 0;
    std::thread acceptor;

    mutable std::mutex mutex;
    std::condition_variable wake;
    // Set by stop() and never cleared, so a stopped node cannot run again.
    bool stopping = false;
    std::vector<std::string> requests;
    int connections = 0;
    // Sockets that client threads still own; stop() shuts them down to end blocked reads and
    // writes.
    std::set<int> openClients;
    std::list<Connection> served;

    ~Node() { stop(); }

    // False when the node stops first.
    bool sleep(std::chrono::milliseconds delay)
    {
        std::unique_lock lock(mutex);
        // wait_for() returns the predicate's value, so true means stopping and is negated. A stop
        // that came before the wait is noticed as well.
        return !wake.wait_for(lock, delay, [this] { return stopping; });
    }

    void waitForStop()
    {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return stopping; });
    }

    StatusScript currentScript() const
    {
        // Returns a copy, so a connection keeps the script it began with even if script() replaces
        // it meanwhile.
        std::lock_guard lock(mutex);
        return options.script;
    }

    void run()
    {
        acceptor = std::thread([this] {
            blockSigpipe();
            for (;;) {
                {
                    std::lock_guard lock(mutex);
                    if (stopping) return;
                }
                pollfd listening{fd, POLLIN, 0};
                // The short timeout makes the thread look at stopping again about every 50 ms,
                // since stop() closes the listening socket only after this thread has ended.
                if (poll(&listening, 1, 50) <= 0) continue;
                const int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) continue;
                serveLater(client);
            }
        });
    }

    void serveLater(int client)
    {
        std::lock_guard lock(mutex);
        // Joins finished threads, so the list does not grow with each past connection. Joining
        // under the lock cannot deadlock, because a thread sets done after its last use of the
        // mutex.
        served.remove_if([](Connection &c) {
            if (!c.done) return false;
            c.thread.join();
            return true;
        });
        ++connections;
        openClients.insert(client);
        // A list keeps its elements in place, so the reference held by the thread stays valid
        // while others are added or removed.
        Connection &connection = served.emplace_back();
        connection.thread = std::thread([this, client, &connection] {
            serve(client);
            {
                std::lock_guard lock(mutex);
                // Taken out before close(), because the system may reuse the number at once and
                // stop() would then shut down someone else's socket.
                openClients.erase(client);
            }
            close(client);
            connection.done = true;
        });
    }

    void serve(int client)
    {
        const StatusScript script = currentScript();
        // The caller closes the socket, so the client sees the connection end without any TLS
        // reply.
        if (script.mode == StatusScript::Mode::CloseBeforeHandshake) return;
        const timeval timeout{clientTimeoutSeconds, 0};
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        SslPtr ssl(SSL_new(ctx.get()), SSL_free);
        if (!ssl || SSL_set_fd(ssl.get(), client) != 1 || SSL_accept(ssl.get()) != 1) {
            ERR_clear_error();
            return;
        }
        std::string head;
        char buffer[4096];
        // Reads up to the blank line that ends the head. If the client closes or times out
        // earlier, what has arrived is still recorded and acted on.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < requestLimit) {
            const int n = SSL_read(ssl.get(), buffer, sizeof buffer);
            if (n <= 0) break;
            head.append(buffer, size_t(n));
        }
        {
            // Recorded before the answer is held back, so requests() shows a request that is still
            // waiting for its answer.
            std::lock_guard lock(mutex);
            requests.push_back(head);
        }
        if (script.holdAnswer.count() > 0 && !sleep(script.holdAnswer)) return;
        act(ssl.get(), script, head);
        SSL_shutdown(ssl.get());
        ERR_clear_error();
    }

    void act(SSL *ssl, const StatusScript &script, const std::string &head)
    {
        using Mode = StatusScript::Mode;
        const std::optional<std::string> asked = askedHost(head);
        switch (script.mode) {
        case Mode::Hang: waitForStop(); return;
        case Mode::CloseAfterRequest: return;
        case Mode::Raw: writeAll(ssl, script.raw); return;
        case Mode::Oversized: {
            std::string body = "{\"t\":" + jsonQuoted(asked.value_or(std::string())) + ",\"pad\":\"";
            // Two bytes stay free for the closing quote and brace. For host "a" the start has 16
            // bytes, so oversizedBytes = 100 adds 82 x and gives 100 in total; a size that is too
            // small adds no padding.
            body.resize(std::max(script.oversizedBytes, body.size() + 2) - 2, 'x');
            writeAll(ssl, httpAnswer(200, body + "\"}"));
            return;
        }
        // Any other target gets a 404 with an empty object.
        default: writeAll(ssl, asked ? httpAnswer(200, stateBody(script, *asked)) : httpAnswer(404, "{}")); return;
        }
    }

    void stop()
    {
        {
            std::lock_guard lock(mutex);
            // Makes a second call, such as the one from the destructor, return at once.
            if (stopping && fd < 0) return;
            stopping = true;
            // shutdown() wakes a thread blocked on the socket but leaves the descriptor to that
            // thread, which closes it itself.
            for (const int client : openClients) shutdown(client, SHUT_RDWR);
        }
        wake.notify_all();
        // The accept thread ends first, so no connection can be added once the list is taken over
        // below.
        if (acceptor.joinable()) acceptor.join();
        std::list<Connection> left;
        {
            std::lock_guard lock(mutex);
            left.swap(served);
        }
        // Joined without the lock, because each client thread needs the mutex to leave
        // openClients.
        for (Connection &connection : left) connection.thread.join();
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

StatusNodes::StatusNodes(std::string stateDir) : m_stateDir(std::move(stateDir)) {}

StatusNodes::~StatusNodes() { stop(); }

// Returns the new node's index, or -1 with a reason. The node is stored only when everything has
// worked, so a failure leaves existing indexes unchanged and its destructor closes the socket.
int StatusNodes::add(StatusNodeOptions options, std::string *error)
{
    LocalCa ca(m_stateDir);
    LocalCa::Issued issued;
    // Clients check the certificate against the host name, which may differ from the address the
    // socket is bound to.
    if (options.certificateNames.empty()) options.certificateNames = {options.host};
    if (!ca.ensure(error) || !ca.issueServerCertificate(options.certificateNames, &issued, error)) return -1;
    auto node = std::make_unique<Node>();
    node->ctx = serverContext(issued, error);
    if (!node->ctx) return -1;
    node->fd = bindSocket(options.address, options.port, error);
    if (node->fd < 0) return -1;
    node->port = boundPort(node->fd);
    // A refusing node keeps its port bound but never listens, so connection attempts to it are
    // turned away.
    const bool refusing = options.script.mode == StatusScript::Mode::Refuse;
    if (!refusing && listen(node->fd, 128) != 0) {
        if (error) *error = std::string("cannot listen: ") + std::strerror(errno);
        return -1;
    }
    // Must come before run(), whose threads read the script from here.
    node->options = std::move(options);
    if (!refusing) node->run();
    m_nodes.push_back(std::move(node));
    return int(m_nodes.size() - 1);
}

// An index that add() did not return makes at() throw std::out_of_range; the other accessors do
// the same.
int StatusNodes::port(size_t index) const { return m_nodes.at(index)->port; }

const std::string &StatusNodes::host(size_t index) const { return m_nodes.at(index)->options.host; }

const std::string &StatusNodes::address(size_t index) const { return m_nodes.at(index)->options.address; }

void StatusNodes::script(size_t index, StatusScript script)
{
    Node &node = *m_nodes.at(index);
    std::lock_guard lock(node.mutex);
    const bool refusing = node.options.script.mode == StatusScript::Mode::Refuse;
    // Whether a node listens is settled in add(), so a change to or from Refuse is ignored and the
    // old script stays.
    if (refusing || script.mode == StatusScript::Mode::Refuse) return;
    node.options.script = std::move(script);
}

std::vector<std::string> StatusNodes::requests(size_t index) const
{
    const Node &node = *m_nodes.at(index);
    std::lock_guard lock(node.mutex);
    return node.requests;
}

// Counts accepted clients, including those that never finish the handshake or send a request.
int StatusNodes::connections(size_t index) const
{
    const Node &node = *m_nodes.at(index);
    std::lock_guard lock(node.mutex);
    return node.connections;
}

// The nodes stay in the list, so their requests and counts can still be read afterwards.
void StatusNodes::stop()
{
    for (const auto &node : m_nodes) node->stop();
}

std::string StatusNodes::caCertificatePath() const { return LocalCa(m_stateDir).caCertificatePath(); }

} // namespace devserver
