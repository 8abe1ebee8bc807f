#pragma once

#include "engine/method_channel.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

namespace engine {

// What one plugin gets from the engine: the messenger, a place to publish the
// object the app reaches it through, and channel delegates that live as long
// as the process.
class PluginRegistrar {
public:
    PluginRegistrar(QString key, BinaryMessenger *messenger);

    const QString &key() const { return m_key; }
    BinaryMessenger *messenger() const { return m_messenger; }

    void publish(QObject *value);
    QObject *publishedValue() const { return m_published; }

    // The delegate serves the channel for the rest of the process.
    void addMethodCallDelegate(std::shared_ptr<MethodCallDelegate> delegate, const MethodChannel &channel);

private:
    QString m_key;
    QPointer<BinaryMessenger> m_messenger;
    QPointer<QObject> m_published;
    std::vector<std::shared_ptr<MethodCallDelegate>> m_delegates;
};

class PluginRegistry {
public:
    explicit PluginRegistry(BinaryMessenger *messenger);

    PluginRegistrar *registrarForPlugin(const QString &key);
    bool hasPlugin(const QString &key) const { return m_registrars.contains(key); }
    QStringList keys() const { return m_order; }
    QObject *valuePublishedByPlugin(const QString &key) const;

    template<typename T>
    T *published(const QString &key) const
    {
        return qobject_cast<T *>(valuePublishedByPlugin(key));
    }

private:
    BinaryMessenger *m_messenger;
    QHash<QString, std::shared_ptr<PluginRegistrar>> m_registrars;
    QStringList m_order;
};

} // namespace engine
