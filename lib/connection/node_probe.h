#pragma once

#include "connection/node.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace zatra {

// Why a probe ended without a matching answer.
struct ProbeError {
    enum class Kind {
        InvalidNode, // a host that is no DNS name, a port that is no integer
        Connect,     // "Connection failed"; osError holds the system's error number
        Tls,         // handshake or certificate verification
        Cancelled,   // a later probe of the same target started
        TimedOut,    // connecting, or the handshake and answer, took too long
        Read,        // the connection failed while sending or reading
        TooLarge,    // the answer passed the size cap
        Encoding,    // the answer is no UTF-8
        ServerDown,  // an answer that is no JSON object or names another host
    };
    Kind kind = Kind::Connect;
    QString message;
    int osError = 0;
};

// One node object as probes see it. A probe writes its start time (ms) and,
// on a matching answer, ipv6Enable here; starting a probe on a target makes
// the earlier probes of that target end as cancelled at their next check.
// Targets made from equal nodes do not interfere.
struct ProbeTarget {
    explicit ProbeTarget(Node node) : node(std::move(node)) {}
    Node node;
    quint64 probes = 0; // the cancel counter: a stamp two probes can never share
};

using ProbeResultCallback = std::function<void(const Node &node, int delay)>;
using ProbeErrorCallback = std::function<void(const ProbeError &error)>;

// Which address a probe connects to.
enum class ProbeAddress {
    StatusIpWhenTunneled, // the status address while the tunnel is up, with the retry rules
    Ip,                   // the node's ip, no retry
};

namespace probe {
inline constexpr qint64 connectTimeoutMs = 5000;
// From the connection to the end of the answer: handshake, request, answer.
inline constexpr qint64 answerTimeoutMs = 5000;
inline constexpr qsizetype answerLimit = 64 * 1024;
// The longest wait a node may ask for; more, or no finite number, counts as this.
inline constexpr int delayLimitMs = 30000;
inline const QString serverDown = QStringLiteral("server down");
inline const QString cancelled = QStringLiteral("Speed test cancelled");
inline const QString connectionFailed = QStringLiteral("Connection failed");
} // namespace probe

// Asks the node's status service over TLS (verified against the trust store
// of the API client and the node's host) for its state. True after an answer
// for the node's host: onResult then has the node's delay; otherwise onError
// hears the error once, unless a retry takes over (EADDRNOTAVAIL, or a
// failed status address while tunneled: once more on the ip). Never raises,
// except that a failed hand-over of the node to the tunnel before that retry
// is passed on. Every step has a time limit and the answer a size cap. UI thread.
QCoro::Task<bool> testNodeLatency(std::shared_ptr<ProbeTarget> target, ProbeResultCallback onResult, ProbeErrorCallback onError = {},
                                  ProbeAddress address = ProbeAddress::StatusIpWhenTunneled);

// What a failed probe does next.
enum class ProbeRetry { None, OnIp, HandOverThenOnIp };
ProbeRetry probeRetry(const ProbeError &error, ProbeAddress address, bool tunneled, bool statusIpDiffers);

// The answer body of a whole response text: after the first empty line, up to
// the next one; "{}" without an empty line.
QString probeAnswerBody(const QString &response);

} // namespace zatra
