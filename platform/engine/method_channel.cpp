/*
 * Carries method calls to named handlers and their answers back, both through the event loop.
 * invokeMethod hands the call to the messenger and awaits a completer; the messenger looks up the
 * handler a turn later and gives it a MethodReply. The first answer, or the loss of the last copy
 * of the reply, finishes the call.
 */
#include "engine/method_channel.h"

#include "engine/completer.h"

#include <QTimer>

namespace engine {

QString ChannelResult::describe() const
{
    switch (kind) {
    case Kind::Success: return value.isNull() ? QStringLiteral("null") : value.toString();
    // Both texts are put in at once, so a code such as "bad%2" stays as it is instead of taking in
    // the message.
    case Kind::Error: return QStringLiteral("%1: %2").arg(code, message);
    case Kind::NotImplemented: return QStringLiteral("not implemented");
    }
    return {};
}

// Shared by all copies of one reply. It is destroyed with the last copy, and an unanswered call
// then gets an error, so its caller does not wait for ever.
struct MethodReply::State {
    std::function<void(ChannelResult)> deliver;
    bool answered = false;
    ~State()
    {
        if (!answered && deliver)
            deliver(ChannelResult::error(QStringLiteral("channel_error"), QStringLiteral("The call was dropped without an answer")));
    }
};

MethodReply::MethodReply(std::function<void(ChannelResult)> deliver) : m_state(std::make_shared<State>())
{
    m_state->deliver = std::move(deliver);
}

void MethodReply::operator()(const ChannelResult &result) const
{
    if (m_state->answered) return;
    // Set before delivery, so a second answer given meanwhile is ignored and the destructor stays
    // silent.
    m_state->answered = true;
    m_state->deliver(result);
}

bool MethodReply::answered() const { return m_state->answered; }

void BinaryMessenger::setMethodCallHandler(const QString &channel, MethodCallHandler handler)
{
    // A channel has one handler: a new one replaces the old, and an empty one removes it.
    if (handler) m_handlers.insert(channel, std::move(handler));
    else m_handlers.remove(channel);
}

bool BinaryMessenger::hasHandler(const QString &channel) const { return m_handlers.contains(channel); }

void BinaryMessenger::send(const QString &channel, const MethodCall &call, std::function<void(ChannelResult)> onAnswer)
{
    QPointer<BinaryMessenger> self(this);
    // The answer goes back queued too, so the caller never resumes inside the handler.
    auto deliver = [self, onAnswer = std::move(onAnswer)](ChannelResult result) {
        // A handler may keep its reply longer than the messenger lives; the answer is then
        // discarded.
        if (!self) return;
        QTimer::singleShot(0, self.data(), [onAnswer, result] { onAnswer(result); });
    };
    QTimer::singleShot(0, this, [this, channel, call, deliver] {
        // Looked up now, not when send was called, so a handler set later in the same turn still
        // gets the call. The copy stays alive even if the handler replaces itself while running.
        const auto handler = m_handlers.value(channel);
        MethodReply reply(deliver);
        if (!handler) {
            reply(ChannelResult::notImplemented());
            return;
        }
        handler(call, reply);
    });
}

MethodChannel::MethodChannel(QString name, BinaryMessenger *messenger) : m_name(std::move(name)), m_messenger(messenger) {}

QCoro::Task<ChannelResult> MethodChannel::invokeMethod(const QString &method, const QVariant &arguments) const
{
    if (!m_messenger) co_return ChannelResult::notImplemented();
    Completer<ChannelResult> answer;
    m_messenger->send(m_name, MethodCall{method, arguments},
                      [answer](ChannelResult result) mutable { answer.complete(std::move(result)); });
    co_return co_await answer.future();
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) const
{
    if (m_messenger) m_messenger->setMethodCallHandler(m_name, std::move(handler));
}

} // namespace engine
