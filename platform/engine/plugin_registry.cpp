/*
 * Keeps one registrar per plugin key, made on first request; a plugin publishes its object through
 * it, and lookups go from key to registrar to object.
 */
#include "engine/plugin_registry.h"

namespace engine {

PluginRegistrar::PluginRegistrar(QString key, BinaryMessenger *messenger) : m_key(std::move(key)), m_messenger(messenger) {}

void PluginRegistrar::publish(QObject *value) { m_published = value; }

void PluginRegistrar::addMethodCallDelegate(std::shared_ptr<MethodCallDelegate> delegate, const MethodChannel &channel)
{
    m_delegates.push_back(delegate);
    channel.setMethodCallHandler([delegate](const MethodCall &call, const MethodReply &reply) { delegate->handleMethodCall(call, reply); });
}

PluginRegistry::PluginRegistry(BinaryMessenger *messenger) : m_messenger(messenger) {}

PluginRegistrar *PluginRegistry::registrarForPlugin(const QString &key)
{
    // operator[] inserts null for a new key, so a repeated key gets the same registrar and enters
    // m_order once.
    auto &registrar = m_registrars[key];
    if (!registrar) {
        registrar = std::make_shared<PluginRegistrar>(key, m_messenger);
        m_order.append(key);
    }
    return registrar.get();
}

QObject *PluginRegistry::valuePublishedByPlugin(const QString &key) const
{
    // value() inserts nothing, so asking for an unknown key leaves hasPlugin false.
    const auto registrar = m_registrars.value(key);
    return registrar ? registrar->publishedValue() : nullptr;
}

} // namespace engine
