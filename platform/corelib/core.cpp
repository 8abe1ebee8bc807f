// A stand-in for the native tunnel core: it keeps the settings it is given
// and walks the tunnel's states, without opening a tunnel.
#include "core_api.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

// C linkage keeps the plain names a loader looks up, and default visibility exports them even if
// the library is built with hidden symbols.
#define CORE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The library's whole state. The mutex guards every other field, so each exported function that
// touches them locks it first. An empty string stands for a value not given.
struct Core {
    std::mutex mutex;
    bool initialised = false;
    std::string app, deviceName, deviceBrand, deviceModel, deviceOsVersion;
    std::string tokenApp, uid, token, device, version;
    std::string ip, port, hive, ipv6Enable;
    std::string force = "on";
    std::string rules;
    std::string tlsMode;
    bool running = false;
    std::string sign;
    // What TunnelProperty last gave: a later TunnelInit must not move it under a caller.
    std::string property;
};

Core &core()
{
    // Created on first use, and C++ makes that creation thread-safe.
    static Core instance;
    return instance;
}

// The version of the security scheme this core signs with.
constexpr const char *securityVersion = "1";

// Building a std::string from a null pointer is undefined, so null becomes an empty text here.
std::string text(const char *value) { return value ? std::string(value) : std::string(); }

// Two FNV-1a rounds give the 32 hex digits of the device's signature.
std::string signatureOf(const std::string &data)
{
    // 32 digits and the terminating NUL.
    char digits[33];
    uint64_t first = 1469598103934665603ull;
    uint64_t second = 1099511628211ull ^ 0x9e3779b97f4a7c15ull;
    // Bytes are read as unsigned, since a negative char would be sign-extended and change the
    // upper bits of the hash.
    for (const unsigned char c : data) {
        first = (first ^ c) * 1099511628211ull;
        second = (second ^ c) * 1099511628211ull + 0x2545f4914f6cdd1dull;
    }
    // Zero-padding to 16 digits each keeps the length at 32 even when a half has leading zeros.
    std::snprintf(digits, sizeof digits, "%016llx%016llx", static_cast<unsigned long long>(first), static_cast<unsigned long long>(second));
    return digits;
}

} // namespace

CORE_EXPORT void TunnelInit(const char *app, const char *device_name, const char *device_brand, const char *device_model,
                            const char *device_os_version)
{
    Core &c = core();
    std::lock_guard lock(c.mutex);
    c.app = text(app);
    c.deviceName = text(device_name);
    c.deviceBrand = text(device_brand);
    c.deviceModel = text(device_model);
    c.deviceOsVersion = text(device_os_version);
    // The line breaks keep neighbouring fields apart: "ab" and "c" would otherwise sign the same
    // as "a" and "bc". Calling again signs the new values and leaves a running tunnel running.
    c.sign = signatureOf(c.app + '\n' + c.deviceName + '\n' + c.deviceBrand + '\n' + c.deviceModel + '\n' + c.deviceOsVersion);
    c.initialised = true;
}

// Returns null for an unknown key, and for the signature before TunnelInit. The result points into
// the core's own copy, so the next successful call overwrites it; a caller that needs it longer
// must copy it.
CORE_EXPORT const char *TunnelProperty(const char *key)
{
    Core &c = core();
    std::lock_guard lock(c.mutex);
    const std::string name = text(key);
    if (name == TUNNEL_PROPERTY_SECURITY_VERSION) c.property = securityVersion;
    else if (name == TUNNEL_PROPERTY_SIGN && c.initialised) c.property = c.sign;
    else if (name == "state") c.property = c.running ? "running" : "stopped";
    else return nullptr;
    return c.property.c_str();
}

CORE_EXPORT const char *TunnelVersion(void) { return ZATRA_CORE_VERSION; }

// Only stores the values; whether a token is present is checked in TunnelStart.
CORE_EXPORT void TunnelSetToken(const char *app, const char *uid, const char *token, const char *device, const char *version)
{
    Core &c = core();
    std::lock_guard lock(c.mutex);
    c.tokenApp = text(app);
    c.uid = text(uid);
    c.token = text(token);
    c.device = text(device);
    c.version = text(version);
}

// TunnelStart insists on ip and port only, so the other two may be empty.
CORE_EXPORT void TunnelSetHive(const char *ip, const char *port, const char *hive, const char *ipv6_enable)
{
    Core &c = core();
    std::lock_guard lock(c.mutex);
    c.ip = text(ip);
    c.port = text(port);
    c.hive = text(hive);
    c.ipv6Enable = text(ipv6_enable);
}

CORE_EXPORT void TunnelSetForce(const char *state)
{
    Core &c = core();
    std::lock_guard lock(c.mutex);
    // Null stores an empty text here; it does not bring back the initial "on".
    c.force = text(state);
}

CORE_EXPORT void TunnelSetRules(const char *rules)
{
    Core &c = core();
    std::lock_guard lock(c.mutex);
    // Replaces the earlier rules as a whole and keeps the text unparsed.
    c.rules = text(rules);
}

CORE_EXPORT int TunnelStart(const char *tls_mode)
{
    Core &c = core();
    std::lock_guard lock(c.mutex);
    c.tlsMode = text(tls_mode);
    // The first missing piece decides the result: without token and node the answer is the missing
    // token. A refused start leaves the running flag as it was, though the TLS mode is already
    // stored.
    if (!c.initialised) return TUNNEL_START_NOT_INITIALISED;
    if (c.token.empty()) return TUNNEL_START_NO_TOKEN;
    if (c.ip.empty() || c.port.empty()) return TUNNEL_START_NO_HIVE;
    c.running = true;
    return TUNNEL_START_OK;
}

CORE_EXPORT void TunnelStop(void)
{
    Core &c = core();
    std::lock_guard lock(c.mutex);
    // Initialisation, signature, force state, rules and TLS mode outlive a stop. A restart needs
    // TunnelSetToken and TunnelSetHive again, but not TunnelInit.
    c.running = false;
    // A stopped tunnel's credentials and node must not start the next one.
    c.tokenApp.clear();
    c.uid.clear();
    c.token.clear();
    c.device.clear();
    c.version.clear();
    c.ip.clear();
    c.port.clear();
    c.hive.clear();
    c.ipv6Enable.clear();
}

CORE_EXPORT const char *TunnelState(void)
{
    Core &c = core();
    std::lock_guard lock(c.mutex);
    // Both results are string literals, so unlike a property they stay valid after later calls.
    return c.running ? "running" : "stopped";
}
