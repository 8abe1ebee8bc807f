#pragma once

#include <QHash>
#include <QJsonValue>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stdexcept>

namespace zatra {

class SecureStorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The platform's secure key-value storage under one account: raw texts.
// Its operations raise SecureStorageError when the storage fails.
class SecureStorage {
public:
    explicit SecureStorage(QString account) : m_account(std::move(account)) {}
    virtual ~SecureStorage() = default;

    const QString &account() const { return m_account; }

    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Writing none deletes the key.
    virtual QCoro::Task<> write(QString key, std::optional<QString> value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;

private:
    QString m_account;
};

// The system keyring (Secret Service), never with a plain-text fallback. When
// no keyring answers, every call fails at once or after a short time-out.
class KeyringSecureStorage : public SecureStorage {
public:
    using SecureStorage::SecureStorage;
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, std::optional<QString> value) override;
    QCoro::Task<> remove(QString key) override;
};

// Kept in memory, for tests.
class MemorySecureStorage : public SecureStorage {
public:
    using SecureStorage::SecureStorage;
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, std::optional<QString> value) override;
    QCoro::Task<> remove(QString key) override;

    QHash<QString, QString> values;
    bool failing = false;
};

inline QString secureStorageAccount(const QString &appId) { return appId + QStringLiteral("_app_config_service"); }
std::shared_ptr<SecureStorage> createSecureStorage(const QString &appId);

// Enciphered values under the registered secure storage; none of these raise.
QCoro::Task<> secureWrite(QString key, std::optional<QString> value);
// The same; true when the storage took the value.
QCoro::Task<bool> secureWriteChecked(QString key, std::optional<QString> value);
// None when absent or on a storage failure; the empty text when undecipherable.
QCoro::Task<std::optional<QString>> secureRead(QString key);
// None when absent or on any error.
QCoro::Task<std::optional<QJsonValue>> secureReadJson(QString key);
// Deletes the key directly; failures are ignored.
QCoro::Task<> secureDelete(QString key);

} // namespace zatra
