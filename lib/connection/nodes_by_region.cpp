#include "connection/nodes_by_region.h"

namespace zatra {

const QList<Node> *NodesByRegion::find(const QString &region) const
{
    for (const auto &entry : m_entries)
        if (entry.first == region) return &entry.second;
    return nullptr;
}

QList<Node> NodesByRegion::value(const QString &region) const
{
    const QList<Node> *nodes = find(region);
    return nodes ? *nodes : QList<Node>();
}

QList<Node> &NodesByRegion::operator[](const QString &region)
{
    for (auto &entry : m_entries)
        if (entry.first == region) return entry.second;
    m_entries.append({region, QList<Node>()});
    return m_entries.back().second;
}

QStringList NodesByRegion::keys() const
{
    QStringList regions;
    for (const auto &entry : m_entries) regions.append(entry.first);
    return regions;
}

} // namespace zatra
