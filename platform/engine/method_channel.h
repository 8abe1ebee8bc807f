#pragma once

#include "engine/channel_result.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace engine {

struct MethodCall {
    QString method;
    QVariant arguments; // absent (invalid) or, as sent by the app, a QVariantMap of texts
};

// Answers one call. Only the first answer counts; a reply dropped without an
// answer answers an error, so a caller never waits forever.
class MethodReply {
public:
    explicit MethodReply(std::function<void(ChannelResult)> deliver);
    void operator()(const ChannelResult &result) const;
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

using MethodCallHandler = std::function<void(const MethodCall &, const MethodReply &)>;

// Routes calls by channel name. Calls and answers are delivered queued on the
// messenger's thread (the main thread), never re-entrantly.
class BinaryMessenger : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void setMethodCallHandler(const QString &channel, MethodCallHandler handler);
    bool hasHandler(const QString &channel) const;
    void send(const QString &channel, const MethodCall &call, std::function<void(ChannelResult)> onAnswer);

private:
    QHash<QString, MethodCallHandler> m_handlers;
};

// Implemented by host-side plugins that serve a channel.
class MethodCallDelegate {
public:
    virtual ~MethodCallDelegate() = default;
    virtual void handleMethodCall(const MethodCall &call, const MethodReply &reply) = 0;
};

class MethodChannel {
public:
    MethodChannel(QString name, BinaryMessenger *messenger);

    const QString &name() const { return m_name; }
    QCoro::Task<ChannelResult> invokeMethod(const QString &method, const QVariant &arguments = {}) const;
    void setMethodCallHandler(MethodCallHandler handler) const;

private:
    QString m_name;
    QPointer<BinaryMessenger> m_messenger;
};

} // namespace engine
