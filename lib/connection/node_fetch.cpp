/*
 * Writes JSON objects as compact text and keeps a fetch key marked as in flight on the client for
 * as long as a flag object holds it.
 */
#include "connection/node_fetch.h"

#include "connection/node_service.h"
#include "core/api/api_client.h"

#include <QJsonDocument>

namespace zatra::node_fetch {

QString jsonText(const QJsonObject &object) { return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)); }

InFlightFlag::InFlightFlag(std::shared_ptr<ApiClient> client, QString key, QPointer<NodeService> notified)
    : m_client(std::move(client)), m_key(std::move(key)), m_notified(notified)
{
    m_client->setInFlight(m_key, true);
    if (m_notified) Q_EMIT m_notified->changed();
}

InFlightFlag::~InFlightFlag() { clear(); }

void InFlightFlag::clear()
{
    if (!m_client) return;
    m_client->setInFlight(m_key, false);
    // Dropping the client makes a later call return early, so clear followed by the destructor
    // notifies once.
    m_client.reset();
    if (m_notified) Q_EMIT m_notified->changed();
}

} // namespace zatra::node_fetch
