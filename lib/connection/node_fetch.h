#pragma once

#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace zatra {

class ApiClient;
class NodeService;

// What the node list and the region fetches share. UI thread only.
namespace node_fetch {

// The object as compact JSON text.
QString jsonText(const QJsonObject &object);

// A fetch key's in-flight flag, cleared on every way out: the client outlives
// a service that is gone by the time its request ends, and a flag left set
// would keep every later fetch of the key from starting. The client tells
// nobody of its flags, so a service given here notifies on both changes.
class InFlightFlag {
public:
    InFlightFlag(std::shared_ptr<ApiClient> client, QString key, QPointer<NodeService> notified = {});
    ~InFlightFlag();
    InFlightFlag(const InFlightFlag &) = delete;
    InFlightFlag &operator=(const InFlightFlag &) = delete;

    void clear();

private:
    std::shared_ptr<ApiClient> m_client;
    QString m_key;
    QPointer<NodeService> m_notified;
};

} // namespace node_fetch
} // namespace zatra
