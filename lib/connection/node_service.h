#pragma once

#include <QMap>
#include <QObject>
#include <QVariantMap>

namespace zatra {

// Node and region lists and the selected node, provided to the view tree by
// the app root. Thin until the node subsystem lands: it holds no nodes.
class NodeService : public QObject {
    Q_OBJECT
public:
    explicit NodeService(QObject *parent = nullptr);

    // Language -> (region code -> name).
    QMap<QString, QMap<QString, QString>> regionNames() const { return m_regionNames; }
    // "type", "region" and "selected".
    QVariantMap selection() const { return m_selection; }

Q_SIGNALS:
    void changed();

private:
    QMap<QString, QMap<QString, QString>> m_regionNames;
    QVariantMap m_selection;
};

} // namespace zatra
