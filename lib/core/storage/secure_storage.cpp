#include "core/storage/secure_storage.h"

#include "core/app/app_timer.h"
#include "core/app/service_locator.h"
#include "core/storage/keyring_thread.h"
#include "core/storage/stored_value_cipher.h"
#include "engine/completer.h"
#include "engine/start_marks.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>

namespace zatra {
namespace {

// Whether a Secret Service is on the session bus or can be started there.
bool probeKeyring()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    const QString service = QStringLiteral("org.freedesktop.secrets");
    if (bus.interface()->isServiceRegistered(service)) return true;
    const QDBusReply<QStringList> activatable = bus.interface()->call(QStringLiteral("ListActivatableNames"));
    return activatable.isValid() && activatable.value().contains(service);
}

bool keyringReachable()
{
    static ReachabilityCheck check(&probeKeyring);
    return check.reachable();
}

// One keyring job, waited for or not; its outcome once done.
struct PendingJob : KeyringJobOutcome {
    engine::CompletionSignal signal;
    bool done = false;

    void finish(KeyringJobOutcome outcome)
    {
        static_cast<KeyringJobOutcome &>(*this) = std::move(outcome);
        done = true;
        Q_EMIT signal.finished();
    }
};

// A read started before start-up asks for it (readKeyringEarly). Its entry is
// set once, by the thread that starts it; the rest is the main thread's.
struct EarlyRead {
    std::atomic<bool> started{false};
    QString slot;
    bool spent = false;
    std::shared_ptr<PendingJob> pending;
    // What the read that took it runs once the answer is in.
    std::function<void()> then;

    PendingJob &job()
    {
        if (!pending) pending = std::make_shared<PendingJob>();
        return *pending;
    }
};

EarlyRead &earlyRead()
{
    static EarlyRead early;
    return early;
}

// The early read of the entry, for the entry's first step when that is a
// read; the first step of any kind spends it.
std::shared_ptr<PendingJob> takeEarlyRead(const QString &slot, bool read)
{
    EarlyRead &early = earlyRead();
    if (early.spent || !early.started.load(std::memory_order_acquire) || early.slot != slot) return nullptr;
    early.spent = true;
    if (!read) return nullptr;
    early.job();
    return early.pending;
}

} // namespace

struct KeyringSecureStorage::Queue {
    struct Step {
        std::function<QKeychain::Job *()> make;
        std::shared_ptr<PendingJob> pending;
    };
    QHash<QString, QList<Step>> waiting;
    QSet<QString> running;

    // Starts the key's next job once the one before it has finished.
    static void startNext(const std::shared_ptr<Queue> &queue, const QString &key)
    {
        QList<Step> &steps = queue->waiting[key];
        if (steps.isEmpty()) {
            queue->waiting.remove(key);
            queue->running.remove(key);
            return;
        }
        const Step step = steps.takeFirst();
        queue->running.insert(key);
        engine::markStartMoment("keyring-first-ask");
        startKeyringJob(step.make, [queue, key, step](KeyringJobOutcome outcome) {
            engine::markStartMoment("keyring-first-answer");
            step.pending->finish(std::move(outcome));
            startNext(queue, key);
        });
    }
};

namespace {

// One queue for every storage of the process: a storage registered anew for
// the same account (start-up run again, tests) must not overtake the work of
// the one before it on an entry.
std::shared_ptr<KeyringSecureStorage::Queue> processQueue()
{
    static const auto queue = std::make_shared<KeyringSecureStorage::Queue>();
    return queue;
}

QString queueSlot(const QString &account, const QString &key) { return account + QChar(u'\0') + key; }

// Makes the read of the entry, where the keyring's jobs run.
std::function<QKeychain::Job *()> readJob(const QString &account, const QString &key)
{
    return [account, key] {
        auto *read = new QKeychain::ReadPasswordJob(account);
        read->setKey(key);
        return read;
    };
}

// Queues the job behind the key's earlier ones and waits for it up to the
// time-out; the job still runs, in its turn, when the wait gives up.
QCoro::Task<std::shared_ptr<PendingJob>> runQueued(std::shared_ptr<KeyringSecureStorage::Queue> queue, QString key,
                                                   std::function<QKeychain::Job *()> make, std::chrono::milliseconds timeout,
                                                   bool read = false)
{
    if (const auto early = takeEarlyRead(key, read)) {
        // Its job went to the keyring before any other: it is this entry's first step.
        engine::markStartMoment("keyring-first-ask");
        if (!early->done) {
            queue->running.insert(key);
            earlyRead().then = [queue, key] { KeyringSecureStorage::Queue::startNext(queue, key); };
            const auto finished = co_await qCoro(&early->signal, &engine::CompletionSignal::finished, timeout);
            if (!finished && !early->done) throw SecureStorageError("the keyring did not answer");
        }
        engine::markStartMoment("keyring-first-answer");
        co_return early;
    }
    auto pending = std::make_shared<PendingJob>();
    queue->waiting[key].append({std::move(make), pending});
    if (!queue->running.contains(key)) KeyringSecureStorage::Queue::startNext(queue, key);
    if (!pending->done) {
        const auto finished = co_await qCoro(&pending->signal, &engine::CompletionSignal::finished, timeout);
        if (!finished && !pending->done) throw SecureStorageError("the keyring did not answer");
    }
    co_return pending;
}

} // namespace

void SecureStorage::setUnsettled(const QString &key, bool unsettled)
{
    if (unsettled) m_unsettled.insert(key);
    else m_unsettled.remove(key);
}

ReachabilityCheck::ReachabilityCheck(Probe probe, std::chrono::milliseconds retryAfter)
    : m_probe(std::move(probe)), m_retryAfter(retryAfter)
{}

bool ReachabilityCheck::reachable()
{
    if (m_reachable) return true;
    const QDateTime now = AppClock::now();
    if (m_askedAt && *m_askedAt <= now && m_askedAt->msecsTo(now) < m_retryAfter.count()) return false;
    m_askedAt = now;
    m_reachable = m_probe();
    return m_reachable;
}

KeyringSecureStorage::KeyringSecureStorage(QString account, std::chrono::milliseconds timeout)
    : SecureStorage(std::move(account)), m_timeout(timeout)
{}

KeyringSecureStorage::~KeyringSecureStorage() = default;

QCoro::Task<std::optional<QString>> KeyringSecureStorage::read(QString key)
{
    if (!keyringReachable()) throw SecureStorageError("no keyring on the session bus");
    const QString name = account();
    // Built first: GCC 12 destroys temporaries of a co_await expression twice.
    std::function<QKeychain::Job *()> make = readJob(name, key);
    const auto job = co_await runQueued(processQueue(), queueSlot(name, key), std::move(make), m_timeout, true);
    if (job->error == QKeychain::EntryNotFound) co_return std::nullopt;
    if (job->error != QKeychain::NoError) throw SecureStorageError(job->errorString.toStdString());
    co_return job->text;
}

QCoro::Task<> KeyringSecureStorage::write(QString key, std::optional<QString> value)
{
    if (!value) {
        co_await remove(key);
        co_return;
    }
    if (!keyringReachable()) throw SecureStorageError("no keyring on the session bus");
    const QString name = account();
    const QString text = *value;
    std::function<QKeychain::Job *()> make = [name, key, text] {
        auto *write = new QKeychain::WritePasswordJob(name);
        write->setKey(key);
        write->setTextData(text);
        return write;
    };
    const auto job = co_await runQueued(processQueue(), queueSlot(name, key), std::move(make), m_timeout);
    if (job->error != QKeychain::NoError) throw SecureStorageError(job->errorString.toStdString());
}

QCoro::Task<> KeyringSecureStorage::remove(QString key)
{
    if (!keyringReachable()) throw SecureStorageError("no keyring on the session bus");
    const QString name = account();
    std::function<QKeychain::Job *()> make = [name, key] {
        auto *remove = new QKeychain::DeletePasswordJob(name);
        remove->setKey(key);
        return remove;
    };
    const auto job = co_await runQueued(processQueue(), queueSlot(name, key), std::move(make), m_timeout);
    if (job->error != QKeychain::NoError && job->error != QKeychain::EntryNotFound)
        throw SecureStorageError(job->errorString.toStdString());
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

void readKeyringEarly(const QString &account, const QString &key)
{
    static std::once_flag once;
    bool first = false;
    std::call_once(once, [&] {
        earlyRead().slot = queueSlot(account, key);
        earlyRead().started.store(true, std::memory_order_release);
        first = true;
    });
    if (!first) return;
    startKeyringJob(readJob(account, key), [](KeyringJobOutcome outcome) {
        EarlyRead &early = earlyRead();
        early.job().finish(std::move(outcome));
        if (early.then) std::exchange(early.then, {})();
    });
}

std::shared_ptr<SecureStorage> createSecureStorage(const QString &appId)
{
    return std::make_shared<KeyringSecureStorage>(secureStorageAccount(appId));
}

QCoro::Task<> secureWrite(QString key, std::optional<QString> value) { co_await secureWriteChecked(std::move(key), std::move(value)); }

QCoro::Task<bool> secureWriteChecked(QString key, std::optional<QString> value, SecureWriteOrigin origin)
{
    try {
        std::optional<QString> stored;
        if (value) {
            const QString enciphered = encryptStoredValue(*value);
            if (!enciphered.isEmpty()) stored = enciphered;
        }
        const auto storage = locator().get<SecureStorage>();
        if (origin == SecureWriteOrigin::writeBack && storage->isUnsettled(key)) {
            // What the store holds wins until someone has read it.
            const std::optional<QString> current = co_await storage->read(key);
            if (current) co_return false;
            storage->setUnsettled(key, false);
        }
        // Both jobs are queued before either is awaited, so a write or delete
        // asked for meanwhile lands after this write, never between the two.
        // The write runs even when the wait for the delete gave up.
        QCoro::Task<> removing = storage->remove(key);
        std::optional<QCoro::Task<>> writing;
        if (stored) writing.emplace(storage->write(key, stored));
        bool removed = true;
        try {
            co_await std::move(removing);
        } catch (const SecureStorageError &) {
            removed = false;
        }
        if (!writing) {
            if (removed) storage->setUnsettled(key, false);
            co_return removed;
        }
        co_await std::move(*writing);
        storage->setUnsettled(key, false);
        co_return true;
    } catch (...) {
        // A failed write does nothing more: no retry, no log line.
        co_return false;
    }
}

QCoro::Task<SecureReadResult> secureReadResult(QString key)
{
    SecureReadResult result;
    std::shared_ptr<SecureStorage> storage;
    std::optional<QString> stored;
    try {
        storage = locator().get<SecureStorage>();
        stored = co_await storage->read(key);
    } catch (...) {
        if (storage) storage->setUnsettled(key, true);
        result.state = SecureReadResult::State::Unavailable;
        co_return result;
    }
    storage->setUnsettled(key, false);
    if (!stored) co_return result;
    result.state = SecureReadResult::State::Present;
    result.value = decryptStoredValue(*stored);
    co_return result;
}

QCoro::Task<std::optional<QString>> secureRead(QString key)
{
    const SecureReadResult result = co_await secureReadResult(std::move(key));
    if (result.state != SecureReadResult::State::Present) co_return std::nullopt;
    co_return result.value;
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
        storage->setUnsettled(key, false);
    } catch (...) {}
}

} // namespace zatra
