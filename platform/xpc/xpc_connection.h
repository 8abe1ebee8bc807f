#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>

namespace xpc {

struct Error {
    enum class Code { interrupted, invalid, messageTooLarge };
    Code code = Code::invalid;
    QString description;
};

using ReplyHandler = std::function<void(const QVariantList &values)>;
using ErrorHandler = std::function<void(const Error &error)>;

class RemoteProxy;

// A connection to a named service over its Unix socket. It connects when
// the first message goes out. Replies, message errors and the invalidation
// and interruption handlers run on the connection's own worker thread.
// While the connection is up and nothing waits to go out before it, send
// writes the message on the caller's thread, so a call does not wait for
// the worker to wake; messages leave in the order sent either way.
//
// The service going away under an open connection is an interruption: the
// messages waiting for a reply fail, and the next message connects anew.
// A service that cannot be reached, or that refuses the caller, invalidates
// the connection for good: every later message fails.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    enum Option : unsigned { privileged = 4096 };

    static std::shared_ptr<Connection> machService(const QString &name, unsigned options = 0);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    QString serviceName() const;
    void setRemoteObjectInterface(const QString &protocol);
    QString remoteObjectInterface() const;
    void setInvalidationHandler(std::function<void()> handler);
    void setInterruptionHandler(std::function<void()> handler);

    // Messages sent before resume wait for it.
    void resume();
    void invalidate();

    std::shared_ptr<RemoteProxy> remoteObjectProxyWithErrorHandler(ErrorHandler onError);

    // Without onReply the message takes no reply.
    void send(const QString &selector, const QStringList &arguments, ReplyHandler onReply, ErrorHandler onError);

private:
    struct Worker;
    explicit Connection(const QString &name);
    std::unique_ptr<Worker> m_worker;
};

// Sends messages of the connection's remote interface; keeps the connection alive.
class RemoteProxy {
public:
    RemoteProxy(std::shared_ptr<Connection> connection, ErrorHandler onError);
    bool conformsTo(const QString &protocol) const;
    void send(const QString &selector, const QStringList &arguments, ReplyHandler onReply = {}) const;
    // Also tells onError, after the proxy's own handler, when this message fails.
    void send(const QString &selector, const QStringList &arguments, ReplyHandler onReply, ErrorHandler onError) const;
    const std::shared_ptr<Connection> &connection() const { return m_connection; }

private:
    std::shared_ptr<Connection> m_connection;
    ErrorHandler m_onError;
};

} // namespace xpc
