#pragma once

#include "engine/plugin_registry.h"

#include <QObject>

namespace engine {

// A registered plugin whose facility the app serves itself, or which has
// nothing to do yet: it only answers to its key.
class StandInPlugin : public QObject {
    Q_OBJECT
public:
    explicit StandInPlugin(const QString &key, QObject *parent = nullptr) : QObject(parent) { setObjectName(key); }

    static void registerWith(PluginRegistrar *registrar, QObject *parent)
    {
        registrar->publish(new StandInPlugin(registrar->key(), parent));
    }
};

} // namespace engine
