#include "helper_log.h"
#include "support/test_main.h"
#include "trusted_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using helper::TrustedOwners;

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
