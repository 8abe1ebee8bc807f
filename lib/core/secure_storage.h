#pragma once

#include <QHash>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace zatra {

// Secure key-value storage under one account (the app id followed by
// "_app_config_service"). Never raises: a failed read gives none, a failed
// write does nothing.
class SecureStorage {
public:
    explicit SecureStorage(QString account) : m_account(std::move(account)) {}
    virtual ~SecureStorage() = default;

    const QString &account() const { return m_account; }

    virtual QCoro::Task<std::optional<QString>> read(const QString &key);
    virtual QCoro::Task<> write(const QString &key, const QString &value);

private:
    QString m_account;
    QHash<QString, QString> m_values;
};

std::shared_ptr<SecureStorage> createSecureStorage(const QString &appId);

QCoro::Task<std::optional<QString>> secureRead(const QString &key);
QCoro::Task<> secureWrite(const QString &key, const QString &value);

} // namespace zatra
