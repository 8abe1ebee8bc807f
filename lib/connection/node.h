#pragma once

#include "core/api/ordered_json.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace zatra {

// The node types of the service's lists and selections.
namespace node_type {
inline const QString free = QStringLiteral("free");
inline const QString freeSignup = QStringLiteral("free_signup");
inline const QString regular = QStringLiteral("regular");
inline const QString vip = QStringLiteral("vip");
} // namespace node_type

// One server node as the node list reply gives it.
struct Node {
    std::optional<QString> type;
    std::optional<QString> id;
    std::optional<QString> name;
    std::optional<QString> host;
    std::optional<QString> ip;
    std::optional<QString> statusIp;
    std::optional<QString> port;
    std::optional<QString> region;
    std::optional<QString> provider;
    int maxOnline = 0;
    bool ipv6Enable = false;
    bool disabled = false;
    std::optional<qint64> ms;

    // Reads an entry of the reply or the stored form; never fails. An entry
    // whose "type" is no text leaves every field unread.
    static Node fromJson(const QJsonObject &entry, const QString &defaultType = {});
    // The thirteen keys in their fixed order.
    OrderedJsonObject toJson() const;
    QString toString() const { return toJson().toJsonText(); }

    // Field for field; identity is sameNode.
    bool operator==(const Node &) const = default;
};

// The same node: id, host, ip and port equal.
bool sameNode(const Node &a, const Node &b);
// "name|type", as a status refresh names the node; a missing part is empty.
QString nodeText(const Node &node);

// An entry of the server's list, read and checked before anything uses it:
// "host" a DNS name, "ip" and "status_ip" a DNS name or an IP literal, the
// port 1-65535. None when a check fails.
std::optional<Node> parseServerNode(const QJsonObject &entry, const QString &defaultType);

// Labels of letters, digits and "-" (1-63 each, 253 in all, one trailing "."
// allowed); an IP literal or a name whose last label is a number is none.
bool isDnsName(const QString &text);
bool isDnsNameOrIpLiteral(const QString &text);

} // namespace zatra
