/*
 * Keeps values in a hash inside each storage object, so they end with it. The free functions fetch
 * the registered storage from the locator on each call and turn any exception into none or no
 * effect.
 */
#include "core/secure_storage.h"

#include "core/service_locator.h"

namespace zatra {

// Kept in memory until the keyring-backed store replaces this.
QCoro::Task<std::optional<QString>> SecureStorage::read(const QString &key)
{
    const auto it = m_values.constFind(key);
    // Only an absent key gives none; a stored empty text comes back as an empty text.
    if (it == m_values.constEnd()) co_return std::nullopt;
    co_return *it;
}

QCoro::Task<> SecureStorage::write(const QString &key, const QString &value)
{
    m_values.insert(key, value);
    co_return;
}

std::shared_ptr<SecureStorage> createSecureStorage(const QString &appId)
{
    return std::make_shared<SecureStorage>(appId + QStringLiteral("_app_config_service"));
}

QCoro::Task<std::optional<QString>> secureRead(const QString &key)
{
    try {
        // Looked up inside the try, so a failed lookup also reads as none.
        const auto storage = locator().get<SecureStorage>();
        co_return co_await storage->read(key);
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<> secureWrite(const QString &key, const QString &value)
{
    try {
        const auto storage = locator().get<SecureStorage>();
        co_await storage->write(key, value);
    } catch (...) {
    }
}

} // namespace zatra
