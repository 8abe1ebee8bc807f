/*
 * Turns JSON entries into Node values, writes them back, and judges whether host, address and port
 * texts can be used to reach a node. Reading is lenient: scalars become text, and what cannot be
 * read stays absent or at its default. parseServerNode puts the strict checks on top of fromJson,
 * so entries from a server's list have to go through it rather than through fromJson alone.
 */
#include "connection/node.h"

#include <QHostAddress>
#include <QJsonValue>
#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace zatra {
namespace {

namespace key {
const QString type = QStringLiteral("type");
const QString id = QStringLiteral("id");
const QString name = QStringLiteral("name");
const QString host = QStringLiteral("host");
const QString ip = QStringLiteral("ip");
const QString statusIp = QStringLiteral("status_ip");
const QString port = QStringLiteral("port");
const QString region = QStringLiteral("region");
const QString provider = QStringLiteral("provider");
const QString maxOnline = QStringLiteral("max_online");
const QString ipv6Enable = QStringLiteral("ipv6_enable");
const QString disable = QStringLiteral("disable");
const QString ms = QStringLiteral("ms");
} // namespace key

// Texts as they are, numbers and flags as their text; anything else is absent.
std::optional<QString> textForm(const QJsonValue &value)
{
    if (value.isString()) return value.toString();
    if (value.isDouble()) return jsonNumberText(value);
    if (value.isBool()) return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return std::nullopt;
}

std::optional<QString> textOf(const QJsonObject &entry, const QString &name) { return textForm(entry.value(name)); }

// Cuts toward zero and saturates at the int range, since converting an out-of-range double to int
// is undefined: "12.9" gives 12, "-1.5" gives -1, "3e9" gives 2147483647.
int truncatedNumber(const std::optional<QString> &text)
{
    if (!text) return 0;
    bool ok = false;
    const double value = text->trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) return 0;
    const double truncated = std::trunc(value);
    if (truncated >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (truncated <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return int(truncated);
}

// The length limit keeps toInt in range, and the digit test refuses the signs and blanks toInt
// would accept. Leading zeros pass within five characters: "00443" is port 443, "000443" is
// refused.
bool isPort(const std::optional<QString> &text)
{
    if (!text || text->isEmpty() || text->size() > 5) return false;
    for (const QChar c : *text)
        if (c < u'0' || c > u'9') return false;
    const int value = text->toInt();
    return value >= 1 && value <= 65535;
}

} // namespace

Node Node::fromJson(const QJsonObject &entry, const QString &defaultType)
{
    Node node;
    const QJsonValue type = entry.value(key::type);
    // Only a missing type takes the default. An explicit null or a number returns early without
    // host or port, so parseServerNode then refuses the entry.
    if (type.isUndefined()) node.type = defaultType;
    else if (type.isString()) node.type = type.toString();
    else return node;
    node.id = textOf(entry, key::id);
    node.name = textOf(entry, key::name);
    node.host = textOf(entry, key::host);
    node.ip = textOf(entry, key::ip);
    node.statusIp = textOf(entry, key::statusIp);
    // An empty status address counts as missing, so a probe that dials it still has the node's ip
    // to use.
    if (!node.statusIp || node.statusIp->isEmpty()) node.statusIp = node.ip;
    node.port = textOf(entry, key::port);
    node.region = textOf(entry, key::region);
    node.provider = textOf(entry, key::provider);
    node.maxOnline = truncatedNumber(textOf(entry, key::maxOnline));
    // textForm makes the flag true and the string "true" equal here; a number reads as false.
    node.ipv6Enable = textOf(entry, key::ipv6Enable) == QStringLiteral("true");
    node.disabled = textOf(entry, key::disable) == QStringLiteral("true");
    if (const std::optional<QString> ms = textOf(entry, key::ms)) {
        bool ok = false;
        const qint64 value = ms->toLongLong(&ok);
        if (ok) node.ms = value;
    }
    return node;
}

// Absent texts are written as null rather than left out, so the set of keys does not depend on the
// node.
OrderedJsonObject Node::toJson() const
{
    const auto text = [](const std::optional<QString> &value) { return value ? QJsonValue(*value) : QJsonValue(); };
    OrderedJsonObject object;
    object.insert(key::type, text(type));
    object.insert(key::id, text(id));
    object.insert(key::name, text(name));
    object.insert(key::host, text(host));
    object.insert(key::ip, text(ip));
    object.insert(key::statusIp, text(statusIp));
    object.insert(key::port, text(port));
    object.insert(key::region, text(region));
    object.insert(key::provider, text(provider));
    object.insert(key::maxOnline, maxOnline);
    object.insert(key::ipv6Enable, ipv6Enable);
    object.insert(key::disable, disabled);
    // A double holds integers exactly up to 2^53, far above the epoch milliseconds a probe stores
    // in this field.
    object.insert(key::ms, ms ? QJsonValue(double(*ms)) : QJsonValue());
    return object;
}

// Two absent parts compare equal, so nodes without an id still match on the other three.
bool sameNode(const Node &a, const Node &b) { return a.id == b.id && a.host == b.host && a.ip == b.ip && a.port == b.port; }

QString nodeText(const Node &node) { return node.name.value_or(QString()) + u'|' + node.type.value_or(QString()); }

bool isDnsName(const QString &text)
{
    QString name = text;
    // One dot is dropped at most: "a.example." passes, while "a.example.." leaves an empty label
    // and is refused in the loop.
    if (name.endsWith(u'.')) name.chop(1);
    if (name.isEmpty() || name.size() > 253) return false;
    // An IP literal is no name, nor is a text that resolvers read as an address
    // ("127.0.0.1", "2130706433", "0x7f.1"): its last label is a number.
    QHostAddress address;
    if (address.setAddress(name)) return false;
    // Without a dot lastIndexOf gives -1, so the whole name is taken as the last label.
    const QStringView last = QStringView(name).mid(name.lastIndexOf(u'.') + 1);
    static const QRegularExpression number(QStringLiteral("^(?:[0-9]+|0[xX][0-9A-Fa-f]*)$"));
    if (number.match(last).hasMatch()) return false;
    for (const QStringView label : QStringView(name).split(u'.')) {
        if (label.isEmpty() || label.size() > 63) return false;
        if (label.front() == u'-' || label.back() == u'-') return false;
        for (const QChar c : label) {
            // Spelled out because QChar's own letter test also accepts non-ASCII letters; an
            // internationalized name has to come in its "xn--" form.
            const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-';
            if (!allowed) return false;
        }
    }
    return true;
}

bool isDnsNameOrIpLiteral(const QString &text)
{
    if (isDnsName(text)) return true;
    // A scope would name an interface of this machine, never the server's.
    if (text.contains(u'%')) return false;
    QHostAddress address;
    return address.setAddress(text) && address.protocol() != QAbstractSocket::UnknownNetworkLayerProtocol;
}

// The checks run after fromJson's fallbacks, so a missing "status_ip" is judged by the value of
// "ip". The id, name and region are not checked and may be absent in a node that passes.
std::optional<Node> parseServerNode(const QJsonObject &entry, const QString &defaultType)
{
    Node node = Node::fromJson(entry, defaultType);
    if (!node.host || !isDnsName(*node.host)) return std::nullopt;
    if (!node.ip || !isDnsNameOrIpLiteral(*node.ip)) return std::nullopt;
    if (!node.statusIp || !isDnsNameOrIpLiteral(*node.statusIp)) return std::nullopt;
    if (!isPort(node.port)) return std::nullopt;
    return node;
}

} // namespace zatra
