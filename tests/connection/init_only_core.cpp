// A core library that lacks TunnelProperty: the binding must fail on it
// while TunnelInit, bound first, stays usable.
#include <string>

#define CORE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::string received;
}

CORE_EXPORT void TunnelInit(const char *app, const char *device_name, const char *device_brand, const char *device_model,
                            const char *device_os_version)
{
    received.clear();
    for (const char *text : {app, device_name, device_brand, device_model, device_os_version}) {
        if (!received.empty()) received += '|';
        received += text ? text : "(null)";
    }
}

// What the last TunnelInit received, joined by "|"; for the test that loads this library.
CORE_EXPORT const char *InitOnlyCoreReceived() { return received.c_str(); }
