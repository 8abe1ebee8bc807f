#pragma once

#include "xpc_error.h"

#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

// One message of the helper protocol: its selector and its texts in order,
// the core library path first where the message takes it.
struct HelperMessage {
    QString selector;
    QStringList arguments;
};

// The helper's reply values in order: ok flag, code and name for
// "access:completion:", an optional text for "getTunnelVersion:completion:",
// nothing for the others.
using HelperReply = QVariantList;
using HelperReplyHandler = std::function<void(const HelperReply &)>;
// The message could not be sent (the connection is invalid, or the message too large); given its description.
using HelperFailureHandler = std::function<void(const QString &description)>;

// The proxy of one helper connection.
class HelperProxy {
public:
    virtual ~HelperProxy() = default;
    // The reply and the failure may arrive on any thread (a real connection's
    // worker); a message that was sent but lost with its helper gets neither.
    // Without a reply handler the message takes no reply.
    virtual void send(const HelperMessage &message, HelperReplyHandler onReply, HelperFailureHandler onFailure = {}) = 0;
};

using HelperConnectResult = std::variant<std::shared_ptr<HelperProxy>, XPCError>;

// What a helper connection reports to its plugin, from any thread.
struct HelperConnectionEvents {
    // The helper went away under the open connection; the next message reaches a new one.
    std::function<void()> interrupted;
    // The connection is unusable for good; the next call needs a new one.
    std::function<void()> invalidated;
};

// How VPNPlugin reaches the privileged helper.
class HelperLink {
public:
    virtual ~HelperLink() = default;
    // The proxy of a new connection, installing the helper first when its file is missing.
    virtual HelperConnectResult connectToHelper(const HelperConnectionEvents &events) = 0;
    // Starts a check of the installed helper's version; its result (none,
    // false or true) goes to report on the main thread.
    virtual void checkHelperVersion(std::shared_ptr<HelperProxy> proxy, std::function<void(std::optional<bool>)> report) {}
    // Installs the carried helper over the installed one (with approval), on
    // the main thread; none when a new helper is in place.
    virtual std::optional<XPCError> reinstallHelper() { return XPCError::unknown(); }
};

// No helper can be reached: every connect fails.
class NoHelperLink : public HelperLink {
public:
    HelperConnectResult connectToHelper(const HelperConnectionEvents &) override
    {
        return XPCError::helperConnection(QStringLiteral("Unknown error"));
    }
};
