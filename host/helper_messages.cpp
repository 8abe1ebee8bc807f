/*
 * Turns stored settings into helper messages, each a selector with its texts in a fixed order. The
 * builders read nothing but their argument, so a live call and a replay from equal settings give
 * equal messages.
 */
#include "helper_messages.h"

#include "vpn_constants.h"

using namespace vpn;

HelperMessage accessMessage() { return {selector::access, {}}; }

HelperMessage tunnelInitMessage(const StoredSettings &s)
{
    // Absent device texts go out as empty strings, so this message can be built from any settings.
    return {selector::tunnelInit,
            {s.deviceApp.value_or(QString()), s.deviceName.value_or(QString()), s.deviceBrand.value_or(QString()),
             s.deviceModel.value_or(QString()), s.deviceOsVersion.value_or(QString())}};
}

HelperMessage onMessage(const StoredSettings &s) { return {selector::on, {s.tlsMode.value_or(defaultTlsMode)}}; }

std::optional<HelperMessage> setHiveMessage(const StoredSettings &s)
{
    if (!s.ip || !s.port || !s.hive) return std::nullopt;
    // ipv6Enable alone has a fallback: when it is absent the fourth text is "off".
    return HelperMessage{selector::setHive, {*s.ip, *s.port, *s.hive, s.ipv6Enable.value_or(defaultIpv6Enable)}};
}

std::optional<HelperMessage> setTokenMessage(const StoredSettings &s)
{
    // An empty text counts as present; only an absent one stops the message.
    if (!s.app || !s.uid || !s.token || !s.device || !s.version) return std::nullopt;
    return HelperMessage{selector::setToken, {*s.app, *s.uid, *s.token, *s.device, *s.version}};
}

std::optional<HelperMessage> setForceMessage(const StoredSettings &s)
{
    if (!s.state) return std::nullopt;
    return HelperMessage{selector::setForce, {*s.state}};
}

std::optional<HelperMessage> setRuleMessage(const StoredSettings &s)
{
    if (!s.rules) return std::nullopt;
    return HelperMessage{selector::setRule, {*s.rules}};
}
