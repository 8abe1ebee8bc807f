/*
 * Pairs a list of regions in order of arrival with a hash of their positions; entries are appended
 * and not moved, so a stored position stays right.
 */
#include "connection/nodes_by_region.h"

namespace zatra {

const QList<Node> *NodesByRegion::find(const QString &region) const
{
    const auto at = m_index.constFind(region);
    return at == m_index.cend() ? nullptr : &m_entries.at(*at).second;
}

QList<Node> NodesByRegion::value(const QString &region) const
{
    const QList<Node> *nodes = find(region);
    return nodes ? *nodes : QList<Node>();
}

QList<Node> &NodesByRegion::operator[](const QString &region)
{
    const auto at = m_index.constFind(region);
    if (at != m_index.cend()) return m_entries[*at].second;
    // The size before the append is the new entry's position, so the index is written first.
    m_index.insert(region, m_entries.size());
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
