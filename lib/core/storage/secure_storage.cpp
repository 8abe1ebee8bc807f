#include "core/storage/secure_storage.h"

#include "core/app/service_locator.h"
#include "core/storage/stored_value_cipher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include <chrono>

namespace zatra {
namespace {

// A keyring that does not answer must not stall the app.
constexpr std::chrono::milliseconds keyringTimeout{4000};

// Whether a Secret Service is on the session bus or can be started there; asked once.
bool keyringReachable()
{
    static const bool reachable = [] {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected() || !bus.interface()) return false;
        const QString service = QStringLiteral("org.freedesktop.secrets");
        if (bus.interface()->isServiceRegistered(service)) return true;
        const QDBusReply<QStringList> activatable = bus.interface()->call(QStringLiteral("ListActivatableNames"));
        return activatable.isValid() && activatable.value().contains(service);
    }();
    return reachable;
}

template<typename Job>
QCoro::Task<Job *> runJob(Job *job)
{
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->start();
    const auto finished = co_await qCoro(static_cast<QKeychain::Job *>(job), &QKeychain::Job::finished, keyringTimeout);
    if (!finished) throw SecureStorageError("the keyring did not answer");
    co_return job;
}

} // namespace

QCoro::Task<std::optional<QString>> KeyringSecureStorage::read(QString key)
{
    if (!keyringReachable()) throw SecureStorageError("no keyring on the session bus");
    auto *job = new QKeychain::ReadPasswordJob(account());
    job->setKey(key);
    co_await runJob(job);
    if (job->error() == QKeychain::EntryNotFound) co_return std::nullopt;
    if (job->error() != QKeychain::NoError) throw SecureStorageError(job->errorString().toStdString());
    co_return job->textData();
}

QCoro::Task<> KeyringSecureStorage::write(QString key, std::optional<QString> value)
{
    if (!value) {
        co_await remove(key);
        co_return;
    }
    if (!keyringReachable()) throw SecureStorageError("no keyring on the session bus");
    auto *job = new QKeychain::WritePasswordJob(account());
    job->setKey(key);
    job->setTextData(*value);
    co_await runJob(job);
    if (job->error() != QKeychain::NoError) throw SecureStorageError(job->errorString().toStdString());
}

QCoro::Task<> KeyringSecureStorage::remove(QString key)
{
    if (!keyringReachable()) throw SecureStorageError("no keyring on the session bus");
    auto *job = new QKeychain::DeletePasswordJob(account());
    job->setKey(key);
    co_await runJob(job);
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) throw SecureStorageError(job->errorString().toStdString());
}

QCoro::Task<std::optional<QString>> MemorySecureStorage::read(QString key)
{
    if (failing) throw SecureStorageError("storage failure");
    const auto it = values.constFind(key);
    if (it == values.constEnd()) co_return std::nullopt;
    co_return *it;
}

QCoro::Task<> MemorySecureStorage::write(QString key, std::optional<QString> value)
{
    if (failing) throw SecureStorageError("storage failure");
    if (value) values.insert(key, *value);
    else values.remove(key);
    co_return;
}

QCoro::Task<> MemorySecureStorage::remove(QString key)
{
    if (failing) throw SecureStorageError("storage failure");
    values.remove(key);
    co_return;
}

std::shared_ptr<SecureStorage> createSecureStorage(const QString &appId) { return std::make_shared<KeyringSecureStorage>(secureStorageAccount(appId)); }

QCoro::Task<> secureWrite(QString key, std::optional<QString> value) { co_await secureWriteChecked(std::move(key), std::move(value)); }

QCoro::Task<bool> secureWriteChecked(QString key, std::optional<QString> value)
{
    try {
        std::optional<QString> stored;
        if (value) {
            const QString enciphered = encryptStoredValue(*value);
            if (!enciphered.isEmpty()) stored = enciphered;
        }
        const auto storage = locator().get<SecureStorage>();
        co_await storage->remove(key);
        if (stored) co_await storage->write(key, stored);
        co_return true;
    } catch (...) {
        // A failed write does nothing more: no retry, no log line.
        co_return false;
    }
}

QCoro::Task<std::optional<QString>> secureRead(QString key)
{
    std::optional<QString> stored;
    try {
        const auto storage = locator().get<SecureStorage>();
        stored = co_await storage->read(key);
    } catch (...) {
        co_return std::nullopt;
    }
    if (!stored) co_return std::nullopt;
    co_return decryptStoredValue(*stored);
}

QCoro::Task<std::optional<QJsonValue>> secureReadJson(QString key)
{
    const std::optional<QString> text = co_await secureRead(key);
    if (!text || text->isEmpty()) co_return std::nullopt;
    // Wrapped so that any JSON value, not only objects and arrays, parses.
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson("[" + text->toUtf8() + "]", &error);
    if (error.error != QJsonParseError::NoError || doc.array().size() != 1) co_return std::nullopt;
    co_return doc.array().first();
}

QCoro::Task<> secureDelete(QString key)
{
    try {
        const auto storage = locator().get<SecureStorage>();
        co_await storage->remove(key);
    } catch (...) {
    }
}

} // namespace zatra
