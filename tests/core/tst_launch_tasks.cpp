/*
 * Checks the start-up helpers that choose a registration type, locate and delete an old app file,
 * and load stored host lists. Before every test function and data row, init() resets the global
 * state and registers fresh preferences and an in-memory secure storage with the service locator.
 * The tests then set globals such as supportDirPath or hostState(), call a helper and compare what
 * it returns or leaves behind. Coroutines are run to completion through test::await, so each check
 * sees the finished result.
 */
#include "core/app/app_context.h"
#include "core/app/launch_tasks.h"
#include "core/app/service_locator.h"
#include "core/hosts/host_discovery.h"
#include "core/hosts/host_state.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_storage.h"
#include "support/test_environment.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace zatra;

namespace {

// Gives the awaited deletion a value that QVERIFY can test. True means only that the coroutine ran
// to its end, not that the path is gone, so callers check the disk themselves.
QCoro::Task<bool> deleted(QString path)
{
    co_await deleteFileWithRetries(path);
    co_return true;
}

} // namespace

class TstLaunchTasks : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Raised on each init(), so runs use prefs-1.json, prefs-2.json and so on, and no run reads
    // preferences saved by an earlier one in the shared folder.
    int m_run = 0;
    std::shared_ptr<MemorySecureStorage> m_storage;

    // Looked up on each call because init() replaces the registered instance.
    std::shared_ptr<Preferences> prefs() { return locator().get<Preferences>(); }

private Q_SLOTS:
    void init()
    {
        test::resetAppState();
        locator().registerSingleton<Preferences>(
            std::make_shared<Preferences>(m_dir.filePath(QStringLiteral("prefs-%1.json").arg(++m_run))));
        m_storage = std::make_shared<MemorySecureStorage>(secureStorageAccount(QStringLiteral("zatra")));
        locator().registerSingleton<SecureStorage>(m_storage);
    }

    void registrationKindFollowsTheStoredInstallation_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("build");
        QTest::addColumn<std::optional<QString>>("type");
        // An empty optional as the expected type means that no registration type is returned.
        const std::optional<QString> none;
        const std::optional<QString> update = QStringLiteral("update");
        QTest::newRow("nothing stored") << none << "1.2.0"
                                        << "16" << std::optional<QString>(QStringLiteral("new"));
        QTest::newRow("higher build") << std::optional<QString>("1.2.0+15") << "1.2.0"
                                      << "16" << update;
        QTest::newRow("same installation") << std::optional<QString>("1.2.0+15") << "1.2.0"
                                           << "15" << none;
        // Version and build count separately: here the version falls from 1.3.0 to 1.2.0, but
        // build 99 exceeds 1, so the result is an update. The next row is the reverse, where the
        // newer version is enough although the build drops from 40 to 3.
        QTest::newRow("older version, higher build") << std::optional<QString>("1.3.0+1") << "1.2.0"
                                                     << "99" << update;
        QTest::newRow("newer version, lower build") << std::optional<QString>("1.1.9+40") << "1.2.0"
                                                    << "3" << update;
        // With equal versions the builds decide, so a missing or non-numeric stored build gives no
        // type, even though the current build is 16.
        QTest::newRow("no build stored") << std::optional<QString>("1.2.0") << "1.2.0"
                                         << "16" << none;
        QTest::newRow("builds that are no numbers") << std::optional<QString>("1.2.0+beta") << "1.2.0"
                                                    << "16" << none;
    }

    void registrationKindFollowsTheStoredInstallation()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QString, version);
        QFETCH(QString, build);
        QFETCH(std::optional<QString>, type);
        QCOMPARE(registrationType(stored, version, build), type);
    }

    void oldFileOnlyInsideTheSupportFolder_data()
    {
        QTest::addColumn<bool>("supportKnown");
        QTest::addColumn<QString>("appId");
        QTest::addColumn<bool>("named");
        QTest::newRow("plain app id") << true << "zatra_2" << true;
        QTest::newRow("support folder unknown") << false << "zatra" << false;
        QTest::newRow("a path in the app id") << true << "../../.bashrc" << false;
        QTest::newRow("a folder in the app id") << true << "a/b" << false;
        QTest::newRow("a space") << true << "zatra x" << false;
    }

    void oldFileOnlyInsideTheSupportFolder()
    {
        QFETCH(bool, supportKnown);
        QFETCH(QString, appId);
        QFETCH(bool, named);
        // The row with an unknown folder needs supportDirPath to be unset here, although the row
        // before it assigned it; the reset in init() has to clear it.
        if (supportKnown) supportDirPath = m_dir.path();
        AppContext::setAppId(appId);
        const std::optional<QString> path = oldAppFilePath();
        QCOMPARE(path.has_value(), named);
        if (path) QCOMPARE(*path, m_dir.filePath(appId + QStringLiteral(".json")));
    }

    void oldFileIsDeletedAndAMissingOneIsFine()
    {
        const QString file = m_dir.filePath(QStringLiteral("zatra.json"));
        // Creates an empty file; the temporary QFile closes it at the end of the statement, so no
        // handle is open when the deletion starts.
        QFile(file).open(QIODevice::WriteOnly);
        QVERIFY(test::await(deleted(file)));
        QVERIFY(!QFile::exists(file));
        QVERIFY(test::await(deleted(file)));
        // Not a permission error: given up at once, the folder stays.
        const QString folder = m_dir.filePath(QStringLiteral("folder.json"));
        QVERIFY(QDir().mkpath(folder));
        QElapsedTimer timer;
        timer.start();
        QVERIFY(test::await(deleted(folder)));
        // The limit in milliseconds catches a wait between retries, which the awaited result alone
        // would not show.
        QVERIFY(timer.elapsed() < 900);
        QVERIFY(QFileInfo(folder).isDir());
    }

    void storedHostListsFallBackToOldPreferences()
    {
        // The empty entry must be dropped on loading: two strings go in, and only one is expected
        // in storedHostList.
        prefs()->setStringList(prefkey::hostList, {QStringLiteral("https://old.example"), QString()});
        prefs()->setStringList(prefkey::needleList, {QStringLiteral("https://needle.example/page")});
        // Secure storage holds the list as JSON array text, while the preferences take a string
        // list directly.
        test::await(secureWrite(securekey::needleList, QStringLiteral("[\"https://kept.example/page\"]")));
        // A preset entry shows the merge order: the stored host is placed in front and the
        // built-in one is kept behind it.
        hostState().workingHostList = {QStringLiteral("https://built-in.example")};
        test::await(loadStoredHostLists());
        // No secure host list: the preference of an older version; a secure needle list wins over its preference.
        QCOMPARE(hostState().storedHostList, QStringList{"https://old.example"});
        QCOMPARE(hostState().workingHostList, (QStringList{"https://old.example", "https://built-in.example"}));
        QCOMPARE(hostState().storedNeedleList, QStringList{"https://kept.example/page"});

        // An empty stored list leaves the lists as they were.
        test::await(secureWrite(securekey::hostList, QStringLiteral("[]")));
        test::await(loadStoredHostLists());
        QCOMPARE(hostState().storedHostList, QStringList{"https://old.example"});
    }
};

// The moc include below is needed because the Q_OBJECT class is defined in a source file rather
// than a header.
ZATRA_TEST_MAIN(TstLaunchTasks)
#include "tst_launch_tasks.moc"
