#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

// The privileged helper's service and the messages of its protocol, the same
// in the host and in the helper.
namespace helper_protocol {

inline const QString serviceName = QStringLiteral("com.orvanta.app.helper");
inline const QString protocolName = QStringLiteral("VEKHelperProtocol");

// The core library's place below the app bundle's Contents folder: the host
// names it in every message, the installer records it, and the helper loads no other.
inline const QString coreLibraryInContents = QStringLiteral("Frameworks/core.dylib");
inline QString coreLibraryOfBundle(const QString &bundle) { return bundle + QStringLiteral("/Contents/") + coreLibraryInContents; }

// The bundle's Contents/Info.json names the helper build it carries under this
// key: the host checks the installed helper against it, the installer the approved build.
inline const QString infoFileInContents = QStringLiteral("Info.json");
inline const QString carriedBuildKey = QStringLiteral("HelperCFBundleVersion");

namespace selector {
inline const QString exitHelper = QStringLiteral("exitHelper");
inline const QString getVersion = QStringLiteral("getVersionWithCompletion:");
inline const QString access = QStringLiteral("access:completion:");
inline const QString tunnelInit = QStringLiteral("tunnelInit:deviceApp:deviceName:deviceBrand:deviceModel:deviceOsVersion:completion:");
inline const QString getTunnelVersion = QStringLiteral("getTunnelVersion:completion:");
inline const QString on = QStringLiteral("iosOn::completion:");
inline const QString off = QStringLiteral("iosOff:completion:");
inline const QString setHive = QStringLiteral("setHive:ip:port:hive:ipv6Enable:completion:");
inline const QString setToken = QStringLiteral("setToken:app:uid:token:device:version:completion:");
inline const QString setForce = QStringLiteral("setForce:state:completion:");
inline const QString setRule = QStringLiteral("setRule:rules:completion:");
} // namespace selector

// Codes a helper answers in place of a message's empty reply, as [false, code].
namespace code {
// The tunnel runs for another user: only that user and root may change it.
inline const QString tunnelOwned = QStringLiteral("tunnel_owned");

// Codes of a failed "access:completion:"; its name text is what could not be looked up.
inline const QString coreMissing = QStringLiteral("core_missing");
inline const QString coreNotAllowed = QStringLiteral("core_not_allowed");
inline const QString coreNotLoaded = QStringLiteral("core_not_loaded");
inline const QString coreSymbolMissing = QStringLiteral("core_symbol_missing");
// The file, or a folder above it, could be changed by someone other than root.
inline const QString coreNotTrusted = QStringLiteral("core_not_trusted");
// The bundle's core library no longer matches the copy recorded at install
// time: the host installs the helper again.
inline const QString coreOutdated = QStringLiteral("core_outdated");
} // namespace code

// Text limits in UTF-16 units, enforced by the host before sending and by the
// helper on receipt. Every text but the rules is a name, a number, a token or
// a path; the split-tunnel rules list thousands of networks and domains.
inline constexpr qsizetype maxTextLength = 4096;
inline constexpr qsizetype maxRulesLength = 128 * 1024;
// Most texts one message carries, the core library path included.
inline constexpr qsizetype maxTexts = 6;
// The largest frame a message within the limits can need: each UTF-16 unit
// takes at most six bytes in JSON ("\u001f"), plus the frame's own keys.
inline constexpr qsizetype maxMessageBytes = 6 * (maxRulesLength + (maxTexts - 1) * maxTextLength) + 1024;

// How many texts a message carries and which of them is the rules text.
struct MessageShape {
    qsizetype texts = 0;
    qsizetype rulesIndex = -1;
};

inline const QHash<QString, MessageShape> &messageShapes()
{
    static const QHash<QString, MessageShape> table{
        {selector::exitHelper, {0}},       {selector::getVersion, {0}}, {selector::access, {1}},     {selector::tunnelInit, {6}},
        {selector::getTunnelVersion, {1}}, {selector::on, {2}},         {selector::off, {1}},        {selector::setHive, {5}},
        {selector::setToken, {6}},         {selector::setForce, {2}},   {selector::setRule, {2, 1}},
    };
    return table;
}

inline qsizetype lengthLimit(const MessageShape &shape, qsizetype index)
{
    return index == shape.rulesIndex ? maxRulesLength : maxTextLength;
}

// A text over its limit: which one (by index) and the limit it breaks.
struct LimitBreach {
    qsizetype index = 0;
    qsizetype length = 0;
    qsizetype limit = 0;
};

// The first text of the message over its limit; none when all fit.
inline std::optional<LimitBreach> firstBreach(const MessageShape &shape, const QStringList &texts)
{
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (texts[i].size() > lengthLimit(shape, i)) return LimitBreach{i, texts[i].size(), lengthLimit(shape, i)};
    }
    return std::nullopt;
}

} // namespace helper_protocol
