#include "connection/node_fetch.h"

#include "core/api/api_client.h"
#include "core/storage/secure_storage.h"

#include <QJsonDocument>

namespace zatra::node_fetch {

QString jsonText(const QJsonObject &object) { return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)); }

QCoro::Task<std::optional<QJsonObject>> storedObject(QString key)
{
    const std::optional<QJsonValue> stored = co_await secureReadJson(key);
    if (!stored || !stored->isObject()) co_return std::nullopt;
    co_return stored->toObject();
}

InFlightFlag::InFlightFlag(std::shared_ptr<ApiClient> client, QString key) : m_client(std::move(client)), m_key(std::move(key))
{
    m_client->setInFlight(m_key, true);
}

InFlightFlag::~InFlightFlag() { clear(); }

void InFlightFlag::clear()
{
    if (m_client) m_client->setInFlight(m_key, false);
    m_client.reset();
}

} // namespace zatra::node_fetch
