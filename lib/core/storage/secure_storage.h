#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonValue>
#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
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

    // Keys whose last read could not tell whether they hold a value: the
    // app's own write-back (SecureWriteOrigin::writeBack) of such a key waits
    // until a fresh read shows it absent, so a slow keyring never gets its
    // value replaced by one the app could not read. A write or delete that
    // reaches the keyring settles the key.
    bool isUnsettled(const QString &key) const { return m_unsettled.contains(key); }
    void setUnsettled(const QString &key, bool unsettled);

    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Writing none deletes the key.
    virtual QCoro::Task<> write(QString key, std::optional<QString> value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;

private:
    QString m_account;
    QSet<QString> m_unsettled;
};

// Asks whether something is reachable, and after a "no" asks again only
// once retryAfter has passed, so a service that starts later is still found.
class ReachabilityCheck {
public:
    using Probe = std::function<bool()>;
    explicit ReachabilityCheck(Probe probe, std::chrono::milliseconds retryAfter = std::chrono::seconds(5));
    bool reachable();

private:
    Probe m_probe;
    std::chrono::milliseconds m_retryAfter;
    bool m_reachable = false;
    std::optional<QDateTime> m_askedAt;
};

// The system keyring (Secret Service), never with a plain-text fallback. When
// no keyring answers, every call fails at once or after the time-out. The
// keyring's work on one entry (account and key) runs in the order it was
// asked, across every storage of the process and even when a caller stopped
// waiting for an earlier step: a late delete never undoes a later write.
class KeyringSecureStorage : public SecureStorage {
public:
    explicit KeyringSecureStorage(QString account, std::chrono::milliseconds timeout = std::chrono::seconds(4));
    ~KeyringSecureStorage() override;
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, std::optional<QString> value) override;
    QCoro::Task<> remove(QString key) override;

    struct Queue;

private:
    std::chrono::milliseconds m_timeout;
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
// Starts, from any thread and before the app's storage exists, the read that
// start-up asks for first, so the keyring's session opens beside the window's
// creation. The entry's first step takes its answer when it is a read; any
// other first step (a write, a delete) spends it. Once per process.
void readKeyringEarly(const QString &account, const QString &key);

// Who asks for a write: whatever a user's action (or fresh data) asks for
// always goes to the keyring; a write-back the app makes on its own of a
// value it moves from elsewhere is held back while the key is unsettled.
enum class SecureWriteOrigin { asked, writeBack };

// Enciphered values under the registered secure storage; none of these raise.
QCoro::Task<> secureWrite(QString key, std::optional<QString> value);
// The same; true when the storage took the value (false also for a held-back write-back).
QCoro::Task<bool> secureWriteChecked(QString key, std::optional<QString> value, SecureWriteOrigin origin = SecureWriteOrigin::asked);
// None when absent or on a storage failure; the empty text when undecipherable.
QCoro::Task<std::optional<QString>> secureRead(QString key);
// The same, telling absent from unavailable.
struct SecureReadResult {
    enum class State { Present, Absent, Unavailable } state = State::Absent;
    QString value;
};
QCoro::Task<SecureReadResult> secureReadResult(QString key);
// None when absent or on any error.
QCoro::Task<std::optional<QJsonValue>> secureReadJson(QString key);
// Deletes the key directly, whatever an earlier read met; failures are ignored.
QCoro::Task<> secureDelete(QString key);

} // namespace zatra
