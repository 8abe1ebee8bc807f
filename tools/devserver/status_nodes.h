#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace devserver {

// How a status node meets a probe.
struct StatusScript {
    enum class Mode {
        Answer,               // the state answer: "t" (the host asked for), "delay" and "ip6"
        Hang,                 // takes the request and never answers
        Refuse,               // bound but not listening: connections are refused (only as a node is added)
        CloseBeforeHandshake, // accepts the connection and closes it at once
        CloseAfterRequest,    // takes the request and closes without a byte
        Oversized,            // a well-formed answer of oversizedBytes
        Raw,                  // raw, byte for byte, after the request
    };
    Mode mode = Mode::Answer;
    std::string delayJson = "0";             // the "delay" member as JSON text; empty: left out
    std::string ip6Json = "false";           // the "ip6" member as JSON text; empty: left out
    std::optional<std::string> answeredHost; // "t"; none: the host of the request
    std::string raw;
    size_t oversizedBytes = size_t(1) << 20;
    std::chrono::milliseconds holdAnswer{0}; // waited after the request, before acting
};

struct StatusNodeOptions {
    std::string host;                          // the name probes ask for and verify
    std::vector<std::string> certificateNames; // empty: the host
    std::string address = "127.0.0.1";
    int port = 0; // 0: ephemeral; a port another node holds on another address shares it
    StatusScript script;
};

// The status services of nodes, on loopback: each node a TLS listener of its
// own with a certificate of the LocalCa in stateDir, answering
// "GET /system/state?t=<host>" the way its script says. Each connection is
// served on a thread of its own; stop() (and the destructor) ends hanging
// ones too. Adding and scripting are for the thread that owns the object.
class StatusNodes {
public:
    explicit StatusNodes(std::string stateDir);
    ~StatusNodes();

    StatusNodes(const StatusNodes &) = delete;
    StatusNodes &operator=(const StatusNodes &) = delete;

    // Makes the CA when needed and starts the node at once. Its index, or -1 with *error.
    int add(StatusNodeOptions options, std::string *error = nullptr);
    size_t size() const { return m_nodes.size(); }
    int port(size_t index) const;
    const std::string &host(size_t index) const;
    const std::string &address(size_t index) const;
    // For the node's next connections; Refuse cannot be taken on or left.
    void script(size_t index, StatusScript script);
    // The request heads the node received, in order.
    std::vector<std::string> requests(size_t index) const;
    // TCP connections the node accepted.
    int connections(size_t index) const;
    void stop();

    std::string caCertificatePath() const;

private:
    struct Node;

    std::string m_stateDir;
    std::vector<std::unique_ptr<Node>> m_nodes;
};

} // namespace devserver
