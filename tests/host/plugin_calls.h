#pragma once

#include "vpn_plugin.h"

#include <memory>

namespace zatra::test {

// Every answer a call got, and the last one.
struct Answers {
    int count = 0;
    engine::ChannelResult last;
};

// Calls the plugin directly, so "answered at once" means answered before the handler returned.
inline std::shared_ptr<Answers> call(VPNPlugin &plugin, const QString &method, const QVariant &arguments = {})
{
    auto answers = std::make_shared<Answers>();
    plugin.handleMethodCall(engine::MethodCall{method, arguments}, engine::MethodReply([answers](engine::ChannelResult result) {
                                ++answers->count;
                                answers->last = result;
                            }));
    return answers;
}

} // namespace zatra::test
