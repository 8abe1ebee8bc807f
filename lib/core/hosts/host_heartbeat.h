#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

namespace zatra {

// A started heartbeat: completes with the reply, the failure entry or none.
using Heartbeat = QCoro::Task<std::optional<QJsonObject>>;
using Heartbeats = std::vector<Heartbeat>;

// Starts a heartbeat for every host at once; within one call only the first
// reply with "mark" wins (and, without mayReplace, only while no host is known).
Heartbeats testHosts(std::function<void()> onDone, bool manualHost, QStringList hosts, bool mayReplace = true);
Heartbeats testHosts(std::function<void()> onDone, bool manualHost);
// Tests one host; onReply gets the result first. None when the test itself failed.
Heartbeat heartbeatHost(QString host, std::function<void(const QJsonObject &)> onReply = {});

void setChosenHost(const QString &host);
void updateTestHubParam(std::optional<QString> host = std::nullopt);

// Negative when a comes first: answered with "mark" (faster first), then
// untested or silent, then failed.
int compareHostResults(const QString &a, const QString &b);
QStringList &sortHosts(QStringList &hosts);

// Sorts storedHostList and starts its write.
void writeStoredHostList();

namespace hosts {

// The member of a heartbeat reply that marks a live host.
inline const QString markKey = QStringLiteral("mark");

// A JSON value as one line of text: objects and arrays compact, the rest as they print.
QString compactText(const QJsonValue &value);
// The preference "host" the user chose by hand; none when unset or empty.
std::optional<QString> manualHostPreference();

} // namespace hosts
} // namespace zatra
