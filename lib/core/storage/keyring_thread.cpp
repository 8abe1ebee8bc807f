/*
 * Runs keychain jobs on one long-lived thread and sends their outcomes back to the application's
 * thread. A job is queued onto the context object, built and started there, and its result is
 * copied before being posted on. The thread starts at the first request.
 */
#include "core/storage/keyring_thread.h"

#include <QCoreApplication>
#include <QThread>

namespace zatra {
namespace {

struct KeyringThread {
    QThread thread;
    // Lives on the thread: what is invoked on it runs there.
    QObject context;
};

KeyringThread &keyringThread()
{
    // Never deleted, so no running QThread is destroyed at exit; the post routine stops it
    // instead.
    static KeyringThread *const keyring = [] {
        auto *made = new KeyringThread;
        made->thread.setObjectName(QStringLiteral("keyring"));
        made->context.moveToThread(&made->thread);
        made->thread.start();
        // No answer may be posted to an application being destroyed.
        qAddPostRoutine([] {
            keyringThread().thread.quit();
            keyringThread().thread.wait();
        });
        return made;
    }();
    return *keyring;
}

} // namespace

void startKeyringJob(std::function<QKeychain::Job *()> make, std::function<void(KeyringJobOutcome)> done)
{
    KeyringThread &keyring = keyringThread();
    // Once the thread has stopped, both functions are dropped and done is never called.
    if (!keyring.thread.isRunning()) return;
    QMetaObject::invokeMethod(
        &keyring.context,
        [make = std::move(make), done = std::move(done)] {
            QKeychain::Job *job = make();
            job->setAutoDelete(true);
            // Without a usable keyring the job fails rather than storing the secret in plain text.
            job->setInsecureFallback(false);
            QObject::connect(job, &QKeychain::Job::finished, [job, done] {
                KeyringJobOutcome outcome{job->error(), job->errorString(), {}};
                // Write and delete jobs leave the text empty.
                if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(job)) outcome.text = read->textData();
                if (QCoreApplication *app = QCoreApplication::instance(); app && done)
                    QMetaObject::invokeMethod(
                        app, [done, outcome] { done(outcome); }, Qt::QueuedConnection);
            });
            job->start();
        },
        Qt::QueuedConnection);
}

} // namespace zatra
