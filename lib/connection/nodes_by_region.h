#pragma once

#include "connection/node.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace zatra {

// Region -> nodes, the regions in the order they were first added (the
// order of the reply), so "the first region" is the service's first. An
// index beside the list finds a region at once, so a reply of many regions
// is read in linear time.
class NodesByRegion {
    using Entries = QList<std::pair<QString, QList<Node>>>;

public:
    class const_iterator {
    public:
        const QString &key() const { return m_at->first; }
        const QList<Node> &value() const { return m_at->second; }
        const_iterator &operator++()
        {
            ++m_at;
            return *this;
        }
        bool operator==(const const_iterator &) const = default;

    private:
        friend class NodesByRegion;
        explicit const_iterator(Entries::const_iterator at) : m_at(at) {}
        Entries::const_iterator m_at;
    };

    bool isEmpty() const { return m_entries.isEmpty(); }
    bool contains(const QString &region) const { return find(region) != nullptr; }
    // The region's nodes; empty when it is not there.
    QList<Node> value(const QString &region) const;
    // The region's nodes, the region added at the end when new.
    QList<Node> &operator[](const QString &region);
    // The first region and its nodes; only when not empty.
    const QString &firstKey() const { return m_entries.front().first; }
    const QList<Node> &first() const { return m_entries.front().second; }
    QStringList keys() const;

    const_iterator begin() const { return const_iterator(m_entries.cbegin()); }
    const_iterator end() const { return const_iterator(m_entries.cend()); }
    bool operator==(const NodesByRegion &other) const { return m_entries == other.m_entries; }

private:
    const QList<Node> *find(const QString &region) const;

    Entries m_entries;
    // Region -> its place in m_entries.
    QHash<QString, qsizetype> m_index;
};

} // namespace zatra
