#include "bundle_core_digest.h"
#include "helper_log.h"
#include "support/test_main.h"
#include "trusted_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using helper::BundleCoreDigest;
using helper::TrustedOwners;

namespace {

// The owner's thread as the helper's listener is: tasks posted from the worker run when the test says.
class PostedTasks {
public:
    BundleCoreDigest::Post post()
    {
        return [this](std::function<void()> task) {
            const std::lock_guard lock(m_lock);
            m_tasks.push_back(std::move(task));
            ++m_posted;
        };
    }
    int posted()
    {
        const std::lock_guard lock(m_lock);
        return m_posted;
    }
    void run()
    {
        std::vector<std::function<void()>> tasks;
        {
            const std::lock_guard lock(m_lock);
            tasks.swap(m_tasks);
        }
        for (const auto &task : tasks) task();
    }

private:
    std::mutex m_lock;
    std::vector<std::function<void()>> m_tasks;
    int m_posted = 0;
};

// A bundle's core library the test changes as its owner would, and the digest the helper keeps of it.
struct DigestRig {
    explicit DigestRig(BundleCoreDigest::Timing timing)
        : path(dir.path() + QStringLiteral("/core.dylib")),
          digest(
              path, 256 * 1024 * 1024, tasks.post(), [this](const QString &line) { lines.append(line); }, timing)
    {
        write("first");
    }
    void write(const QByteArray &content)
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(content);
    }
    // The verdict a call gets now; the error text when there is none.
    QByteArray ask()
    {
        const helper::OpenedFile file = helper::openRegular(path);
        QString why;
        const auto found = digest.digest(file.file.fd(), &why);
        return found ? *found : why.toUtf8();
    }
    int hashes() const { return int(lines.count(QStringLiteral("hashed the bundle's core library"))); }

    QTemporaryDir dir;
    QString path;
    PostedTasks tasks;
    QStringList lines;
    BundleCoreDigest digest;
};

QByteArray sha256(const QByteArray &content) { return QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex(); }

} // namespace

class TstTrustedFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The folders above the temp dir are root's; the tests' own user stands for root or another owner by the set it passes.
    void onlyFilesNoOneElseCanChangeAreOpened_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("selfTrusted");
        QTest::addColumn<QString>("problem");
        QTest::newRow("owned by a trusted user") << "" << true << "";
        QTest::newRow("owned by another user") << "" << false << "owned by uid";
        QTest::newRow("the file is a link") << "link" << true << "a link";
        QTest::newRow("a folder above is a link") << "folder link" << true << "a link or not a folder";
        QTest::newRow("the file writable by others") << "open file" << true << "writable by others";
        QTest::newRow("a folder writable by others") << "open folder" << true << "writable by others";
        QTest::newRow("a sticky folder writable by others") << "sticky folder" << true << "";
        QTest::newRow("a folder, not a file") << "folder" << true << "not a regular file";
        QTest::newRow("a relative path") << "relative" << true << "not an absolute path";
    }

    void onlyFilesNoOneElseCanChangeAreOpened()
    {
        QFETCH(QString, setup);
        QFETCH(bool, selfTrusted);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        const QString folder = dir.path() + QStringLiteral("/b/Frameworks");
        QVERIFY(QDir().mkpath(folder));
        QString path = folder + QStringLiteral("/core.dylib");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("library");
        file.close();
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0644), 0);
        if (setup == QLatin1String("link")) {
            QVERIFY(QFile::link(path, folder + QStringLiteral("/link.dylib")));
            path = folder + QStringLiteral("/link.dylib");
        } else if (setup == QLatin1String("folder link")) {
            QVERIFY(QFile::link(dir.path() + QStringLiteral("/b"), dir.path() + QStringLiteral("/c")));
            path = dir.path() + QStringLiteral("/c/Frameworks/core.dylib");
        } else if (setup == QLatin1String("open file")) {
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0666), 0);
        } else if (setup == QLatin1String("open folder") || setup == QLatin1String("sticky folder")) {
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), setup == QLatin1String("open folder") ? 0777 : 01777), 0);
        } else if (setup == QLatin1String("folder")) {
            path = folder;
        } else if (setup == QLatin1String("relative")) {
            path = QStringLiteral("b/Frameworks/core.dylib");
        }
        // Root owns the folders above the temp dir; the tests' user owns the rest.
        TrustedOwners owners{{uid_t(0)}};
        if (selfTrusted) owners.uids.insert(::geteuid());
        else if (::geteuid() == 0)
            QCOMPARE(::chown(QFile::encodeName(dir.path() + QStringLiteral("/b/Frameworks/core.dylib")).constData(), 65534, 65534), 0);

        const helper::OpenedFile opened = helper::openTrusted(path, owners);
        if (problem.isEmpty()) {
            QVERIFY2(opened.file.isOpen(), qPrintable(opened.error));
            QCOMPARE(helper::sha256Hex(opened.file.fd(), 1024), QCryptographicHash::hash("library", QCryptographicHash::Sha256).toHex());
        } else {
            QVERIFY(!opened.file.isOpen());
            QVERIFY2(opened.error.contains(problem), qPrintable(opened.error));
        }
    }

    void aChangedCoreIsAnsweredFromItsLastDigestUntilTheNewOneIsIn()
    {
        DigestRig rig({std::chrono::milliseconds(0), 0, std::chrono::milliseconds(20000)});
        // Only the first call waits: nothing is known before it.
        QCOMPARE(rig.ask(), sha256("first"));
        QCOMPARE(rig.hashes(), 1);
        QCOMPARE(rig.ask(), sha256("first"));

        rig.write("second");
        QCOMPARE(rig.ask(), sha256("first"));
        QVERIFY(zatra::test::waitUntil([&] { return rig.tasks.posted() == 2; }));
        // Until the result is back on the owner's thread, it is not believed.
        QCOMPARE(rig.hashes(), 1);
        rig.tasks.run();
        QCOMPARE(rig.hashes(), 2);
        QCOMPARE(rig.ask(), sha256("second"));
        QCOMPARE(rig.hashes(), 2);

        // Too large is a verdict too, kept for that content like any other.
        QVERIFY(QFile::resize(rig.path, 256 * 1024 * 1024 + 1));
        QCOMPARE(rig.ask(), sha256("second"));
        QVERIFY(zatra::test::waitUntil([&] { return rig.tasks.posted() == 3; }));
        rig.tasks.run();
        QVERIFY(rig.ask().contains("larger than"));
        QCOMPARE(rig.hashes(), 3);
    }

    void touchesWhileAHashIsDueCostOneHashMore()
    {
        // The loop of touches below takes microseconds: far within the spacing.
        DigestRig rig({std::chrono::milliseconds(1000), 4, std::chrono::milliseconds(20000)});
        QCOMPARE(rig.ask(), sha256("first"));
        for (int i = 0; i < 20; ++i) {
            // Times of its own each, as a touch within one clock tick of the last would set the same.
            const timespec times[2] = {{1000 + i, 0}, {1000 + i, 0}};
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(rig.path).constData(), times, 0), 0);
            QCOMPARE(rig.ask(), sha256("first"));
        }
        // One hash of the touched file, then one look that finds it as hashed and reads nothing.
        QVERIFY(zatra::test::waitUntil([&] { return rig.tasks.posted() == 2; }));
        rig.tasks.run();
        QCOMPARE(rig.hashes(), 2);
        QVERIFY(zatra::test::waitUntil([&] { return rig.tasks.posted() == 3; }));
        rig.tasks.run();
        QCOMPARE(rig.hashes(), 2);
        QCOMPARE(rig.ask(), sha256("first"));
    }

    void theFirstCallWaitsOnlyUpToItsBound()
    {
        DigestRig rig({std::chrono::milliseconds(0), 0, std::chrono::milliseconds(0)});
        // Sparse: a hash that takes far longer than the no time at all this digest may wait.
        QVERIFY(QFile::resize(rig.path, 256 * 1024 * 1024));
        QVERIFY(rig.ask().contains("its first hash is not done yet"));
        QVERIFY(zatra::test::waitUntil([&] { return rig.tasks.posted() == 1; }));
        rig.tasks.run();
        QFile file(rig.path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCryptographicHash whole(QCryptographicHash::Sha256);
        QVERIFY(whole.addData(&file));
        QCOMPARE(rig.ask(), whole.result().toHex());
    }

    void logEscapesControlCharactersAndRotates()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/helper.log");
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        QVERIFY(fd >= 0);
        helper::HelperLog log(fd, 1000);
        log.write(QStringLiteral("message x\nmessage forged\r\u2028"));
        QFile first(path);
        QVERIFY(first.open(QIODevice::ReadOnly));
        QCOMPARE(first.readAll(), QByteArray("message x\\u000amessage forged\\u000d\\u2028\n"));
        for (int i = 0; i < 100; ++i) log.write(QString(50, QLatin1Char('a' + i % 26)));
        ::close(fd);
        // Never more than the cap in either file.
        QVERIFY(QFileInfo(path).size() <= 1000);
        QVERIFY(QFileInfo(path + QStringLiteral(".1")).size() <= 1000);
        QVERIFY(QFileInfo(path).size() > 0);
        QFile latest(path);
        QVERIFY(latest.open(QIODevice::ReadOnly));
        QVERIFY(latest.readAll().endsWith(QString(50, QLatin1Char('a' + 99 % 26)).toLatin1() + '\n'));
    }
};

ZATRA_TEST_MAIN(TstTrustedFile)
#include "tst_trusted_file.moc"
