#pragma once

#include "engine/method_channel.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>

namespace zatra::test {

// Stands in for the host on a channel: records every call in order and
// answers from a table (success with null by default).
class FakeChannelHandler {
public:
    explicit FakeChannelHandler(const QString &channel = QStringLiteral("com.pelvano.app/vpn"),
                                engine::BinaryMessenger *messenger = nullptr);
    ~FakeChannelHandler();

    void answer(const QString &method, const engine::ChannelResult &result) { m_answers.insert(method, result); }
    void answerWith(const QString &method, std::function<engine::ChannelResult(const engine::MethodCall &)> answer)
    {
        m_dynamic.insert(method, std::move(answer));
    }

    QList<engine::MethodCall> calls() const { return m_calls; }
    QStringList methods() const;
    void clear() { m_calls.clear(); }

private:
    QString m_channel;
    engine::BinaryMessenger *m_messenger;
    QList<engine::MethodCall> m_calls;
    QHash<QString, engine::ChannelResult> m_answers;
    QHash<QString, std::function<engine::ChannelResult(const engine::MethodCall &)>> m_dynamic;
};

} // namespace zatra::test
