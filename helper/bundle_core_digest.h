#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <sys/types.h>

namespace helper {

// The SHA-256 of the core library in a bundle its user owns, kept per content
// (device, inode, size, modification and change time: a file rewritten in place
// changes its change time even when size and modification time are put back).
// The hash runs on a worker thread, so no call waits behind a hash that another
// caller's change of the file set off: until the new digest is known, calls are
// answered from the last one. That is safe because the library loaded is never
// this file but the root-owned copy, checked on its own; this digest only tells
// whether the app was updated since install.
//
// At most one hash is in flight, and a changed file is hashed again no sooner
// than Timing says after the last hash ended, so touching the file over and
// over keeps the helper hashing a bounded share of the time.
//
// Everything but the worker runs on the thread that made the object; the
// worker hands its result back through post.
class BundleCoreDigest {
public:
    // Runs a task on the owner's thread; callable from any thread.
    using Post = std::function<void(std::function<void()>)>;
    using LineWriter = std::function<void(const QString &line)>;
    struct Timing {
        // The least time between the end of one hash and the start of the next...
        std::chrono::milliseconds minSpacing{2000};
        // ...and at least this many times the last hash's length, so under a
        // flood of touches hashing takes at most a fifth of one core.
        int spacingPerHashLength = 4;
        // The longest a call waits when no digest is known at all; below the
        // host's 5-second answer timer, so the reply still reaches the app.
        std::chrono::milliseconds firstWait{4000};
    };

    BundleCoreDigest(QString path, qint64 maxBytes, Post post, LineWriter writeLine, Timing timing);
    ~BundleCoreDigest();
    BundleCoreDigest(const BundleCoreDigest &) = delete;
    BundleCoreDigest &operator=(const BundleCoreDigest &) = delete;

    // The digest for the file open on fd (the one at path): its own when known,
    // else the last one known while the new one is computed. Waits, up to
    // firstWait from the first hash's start, only while no digest is known.
    // None, with why, when the file cannot be read, is larger than maxBytes,
    // or the first hash is not done in time.
    std::optional<QByteArray> digest(int fd, QString *why);

private:
    using Clock = std::chrono::steady_clock;
    struct Key {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        bool operator==(const Key &) const = default;
    };
    // What the worker found.
    struct Result {
        std::optional<Key> key;
        std::optional<QByteArray> digest;
        // False when the file was as last hashed, or could not be opened.
        bool hashed = false;
        QString error;
        Clock::time_point ended;
        Clock::duration length{};
    };
    // What the owner and the worker share, under its lock.
    struct Shared;
    // The digest of one content of the file, or why there is none.
    struct Known {
        Key key;
        std::optional<QByteArray> digest;
        QString error;
    };

    static std::optional<Key> keyOf(int fd);
    static Result hashNow(const QString &path, qint64 maxBytes, const std::optional<Key> &known);
    static void work(const std::shared_ptr<Shared> &shared, const QString &path, qint64 maxBytes, const std::optional<Key> &known,
                     Clock::time_point notBefore);

    std::optional<QByteArray> verdict(const Known &known, QString *why) const;
    // Starts a hash unless one is in flight; then one more follows it.
    void request();
    void start(Clock::time_point notBefore);
    void waitForFirst();
    // Takes the worker's result, when there is one.
    void collect();
    void finish(Result result);

    QString m_path;
    qint64 m_maxBytes;
    LineWriter m_writeLine;
    Timing m_timing;
    std::shared_ptr<Shared> m_shared;
    std::optional<Known> m_known;
    bool m_running = false;
    bool m_again = false;
    Clock::time_point m_startedAt;
    std::optional<Clock::time_point> m_lastEnd;
    Clock::duration m_lastLength{};
    QString m_lastError;
};

} // namespace helper
