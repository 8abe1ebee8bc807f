/*
 * Hashes a file on a detached worker thread and keeps the outcome on the owner's thread. digest()
 * collects what a worker left in Shared, compares the file's present key with the one last hashed
 * and, when they differ, requests a new hash and answers from the old one. Both sides hold Shared
 * through a shared_ptr, so a worker that outlives the object still has the lock and the closed
 * flag to look at. The object's own members need no lock, since a worker gets copies of what it
 * reads.
 */
#include "bundle_core_digest.h"

#include "trusted_file.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <cerrno>
#include <sys/stat.h>

namespace helper {

struct BundleCoreDigest::Shared {
    std::mutex lock;
    std::condition_variable wake;
    // Set when the owner goes: a worker then posts nothing, since post may reach a listener that is gone.
    bool closed = false;
    Post post;
    std::optional<Result> done;
    // Read and written on the owner's thread only.
    BundleCoreDigest *owner = nullptr;
};

BundleCoreDigest::BundleCoreDigest(QString path, qint64 maxBytes, Post post, LineWriter writeLine, Timing timing)
    : m_path(std::move(path)), m_maxBytes(maxBytes), m_writeLine(std::move(writeLine)), m_timing(timing),
      m_shared(std::make_shared<Shared>())
{
    m_shared->post = std::move(post);
    m_shared->owner = this;
}

BundleCoreDigest::~BundleCoreDigest()
{
    // A worker is never joined: a read of a file its user owns may block for as long as that user likes.
    const std::lock_guard lock(m_shared->lock);
    m_shared->closed = true;
    // Tasks already posted but not yet run find no owner and do nothing.
    m_shared->owner = nullptr;
    m_shared->wake.notify_all();
}

std::optional<BundleCoreDigest::Key> BundleCoreDigest::keyOf(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    const auto ns = [](const timespec &t) { return qint64(t.tv_sec) * 1000000000 + t.tv_nsec; };
    return Key{st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

// A file that cannot be opened gives neither key nor digest. A key equal to known leaves hashed
// false, and the content is not read; with no known key, whatever key is found counts as changed.
BundleCoreDigest::Result BundleCoreDigest::hashNow(const QString &path, qint64 maxBytes, const std::optional<Key> &known)
{
    Result result;
    const auto started = Clock::now();
    const OpenedFile file = openRegular(path);
    if (file.file.isOpen()) result.key = keyOf(file.file.fd());
    if (!result.key) {
        result.error = file.error.isEmpty() ? path + QStringLiteral(": cannot be read") : file.error;
    } else if (result.key != known) {
        result.hashed = true;
        result.digest = sha256Hex(file.file.fd(), maxBytes);
        if (!result.digest) result.error = path + QStringLiteral(": unreadable or larger than %1 bytes").arg(maxBytes);
    }
    result.ended = Clock::now();
    result.length = result.ended - started;
    return result;
}

void BundleCoreDigest::work(const std::shared_ptr<Shared> &shared, const QString &path, qint64 maxBytes, const std::optional<Key> &known,
                            Clock::time_point notBefore)
{
    {
        std::unique_lock lock(shared->lock);
        if (shared->wake.wait_until(lock, notBefore, [&] { return shared->closed; })) return;
    }
    Result result = hashNow(path, maxBytes, known);
    const std::lock_guard lock(shared->lock);
    if (shared->closed) return;
    shared->done = std::move(result);
    shared->wake.notify_all();
    // Posted with the lock held, so the destructor cannot finish in between. post must therefore
    // queue the task: run on the spot, it would call collect() and lock the same mutex again.
    shared->post([shared] {
        if (shared->owner) shared->owner->collect();
    });
}

std::optional<QByteArray> BundleCoreDigest::digest(int fd, QString *why)
{
    collect();
    const std::optional<Key> now = keyOf(fd);
    if (!now) {
        *why = m_path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    if (m_known && m_known->key == *now) return verdict(*m_known, why);
    request();
    if (m_known) return verdict(*m_known, why);
    waitForFirst();
    if (m_known) return verdict(*m_known, why);
    *why = m_running ? m_path + QStringLiteral(": its first hash is not done yet") : m_lastError;
    return std::nullopt;
}

std::optional<QByteArray> BundleCoreDigest::verdict(const Known &known, QString *why) const
{
    if (!known.digest) *why = known.error;
    return known.digest;
}

void BundleCoreDigest::request()
{
    if (m_running) {
        m_again = true;
        return;
    }
    // With the default Timing, a 3 s hash puts the next one 12 s later, so hashing takes 3 of 15
    // s; after a 100 ms hash, 4 × 100 ms is below minSpacing and 2 s apply.
    const Clock::duration spacing = std::max<Clock::duration>(m_timing.minSpacing, m_lastLength * m_timing.spacingPerHashLength);
    start(m_lastEnd ? *m_lastEnd + spacing : Clock::now());
}

void BundleCoreDigest::start(Clock::time_point notBefore)
{
    const std::optional<Key> known = m_known ? std::optional<Key>(m_known->key) : std::nullopt;
    try {
        std::thread(work, m_shared, m_path, m_maxBytes, known, notBefore).detach();
    } catch (const std::system_error &error) {
        m_lastError = m_path + QStringLiteral(": no thread to hash it (%1)").arg(QString::fromLocal8Bit(error.what()));
        return;
    }
    // Set once the thread exists: after a failure it stays false, so waitForFirst() returns at
    // once and digest() reports m_lastError.
    m_running = true;
    m_startedAt = std::max(Clock::now(), notBefore);
}

void BundleCoreDigest::waitForFirst()
{
    if (!m_running) return;
    {
        std::unique_lock lock(m_shared->lock);
        // Counted from the hash's start, not from this call: with a firstWait of 4 s, a call that
        // comes 3 s into the hash waits 1 s at most.
        m_shared->wake.wait_until(lock, m_startedAt + m_timing.firstWait, [this] { return m_shared->done.has_value(); });
    }
    collect();
}

void BundleCoreDigest::collect()
{
    std::optional<Result> result;
    {
        const std::lock_guard lock(m_shared->lock);
        result.swap(m_shared->done);
    }
    if (result) finish(std::move(*result));
}

void BundleCoreDigest::finish(Result result)
{
    m_running = false;
    if (result.hashed) {
        m_writeLine(QStringLiteral("hashed the bundle's core library"));
        // A failed hash is kept too, so a file that is too large is not read again until its key
        // changes.
        m_known = Known{*result.key, result.digest, result.error};
        m_lastEnd = result.ended;
        m_lastLength = result.length;
    } else if (!result.key) {
        m_lastError = result.error;
    }
    // m_running is already false here, so request() starts a worker instead of setting m_again
    // once more. If the file has not changed since, that worker finds the same key and hashes
    // nothing.
    if (m_again) {
        m_again = false;
        request();
    }
}

} // namespace helper
