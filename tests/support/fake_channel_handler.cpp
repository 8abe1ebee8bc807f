/*
 * Installs itself as the channel's method handler for its lifetime, logging each call before it
 * replies.
 */
#include "support/fake_channel_handler.h"

#include "engine/engine.h"

namespace zatra::test {

FakeChannelHandler::FakeChannelHandler(const QString &channel, engine::BinaryMessenger *messenger)
    : m_channel(channel), m_messenger(messenger ? messenger : engine::Engine::instance().messenger())
{
    m_messenger->setMethodCallHandler(m_channel, [this](const engine::MethodCall &call, const engine::MethodReply &reply) {
        m_calls.append(call);
        // A function set by answerWith wins over a fixed answer for the same method, whichever was
        // set last.
        if (const auto it = m_dynamic.constFind(call.method); it != m_dynamic.constEnd()) reply((*it)(call));
        else reply(m_answers.value(call.method, engine::ChannelResult::success()));
    });
}

// The handler captures this, so it must be removed before the object goes.
FakeChannelHandler::~FakeChannelHandler() { m_messenger->setMethodCallHandler(m_channel, {}); }

QStringList FakeChannelHandler::methods() const
{
    QStringList names;
    for (const auto &call : m_calls) names.append(call.method);
    return names;
}

} // namespace zatra::test
