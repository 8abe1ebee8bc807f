#pragma once

// The native core library (core.dylib). All texts are NUL-terminated UTF-8;
// a returned text stays valid until the next call of the same function.

#ifdef __cplusplus
extern "C" {
#endif

// What the app binds.
void TunnelInit(const char *app, const char *device_name, const char *device_brand, const char *device_model,
                const char *device_os_version);
const char *TunnelProperty(const char *key);

// What the helper drives.
const char *TunnelVersion(void);
void TunnelSetToken(const char *app, const char *uid, const char *token, const char *device, const char *version);
void TunnelSetHive(const char *ip, const char *port, const char *hive, const char *ipv6_enable);
void TunnelSetForce(const char *state);
void TunnelSetRules(const char *rules);
// 0 when the tunnel runs; otherwise why it could not start (see below).
int TunnelStart(const char *tls_mode);
void TunnelStop(void);
// "stopped" or "running".
const char *TunnelState(void);

#ifdef __cplusplus
}
#endif

// Property keys (MD5 of "security_version" and "sign") and start results.
#define TUNNEL_PROPERTY_SECURITY_VERSION "e1ce33d971f2e0872a2a89926d0d5607"
#define TUNNEL_PROPERTY_SIGN "04b29480233f4def5c875875b6bdc3b1"
#define TUNNEL_START_OK 0
#define TUNNEL_START_NOT_INITIALISED 1
#define TUNNEL_START_NO_TOKEN 2
#define TUNNEL_START_NO_HIVE 3
