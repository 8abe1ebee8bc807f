#pragma once

#include "helper_link.h"

#include <QString>

#include <optional>

// The last texts App sent on the tunnel channel; none where the key was missing.
struct StoredSettings {
    std::optional<QString> tlsMode;
    std::optional<QString> ip, port, hive, ipv6Enable;
    std::optional<QString> app, uid, token, device, version;
    std::optional<QString> state;
    std::optional<QString> rules;
    std::optional<QString> deviceApp, deviceName, deviceBrand, deviceModel, deviceOsVersion;
};

// The helper messages the stored settings make, one builder each, shared by
// the live call and the replay to a restarted helper. The texts leave out the
// core library path; none while a text the message needs is missing.
HelperMessage accessMessage();
HelperMessage tunnelInitMessage(const StoredSettings &s);
HelperMessage onMessage(const StoredSettings &s);
std::optional<HelperMessage> setHiveMessage(const StoredSettings &s);
std::optional<HelperMessage> setTokenMessage(const StoredSettings &s);
std::optional<HelperMessage> setForceMessage(const StoredSettings &s);
std::optional<HelperMessage> setRuleMessage(const StoredSettings &s);
