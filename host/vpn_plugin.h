#pragma once

#include "engine/method_channel.h"

// Serves the tunnel channel of the app.
class VPNPlugin : public engine::MethodCallDelegate {
public:
    void handleMethodCall(const engine::MethodCall &call, const engine::MethodReply &reply) override;
};
