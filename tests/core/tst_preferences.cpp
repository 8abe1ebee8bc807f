/*
 * Checks that settings written to a JSON file come back with their values and types, that a failed
 * save or a broken file loses nothing still held in memory and does not block later saves, and
 * that old keys are moved to secure storage. The tests share one path in a temporary folder, and a
 * second Preferences object on that path shows what really reached the disk. The clean-up tests
 * must register a memory-backed SecureStorage before they call cleanUpPreference, as the moved
 * values go there and are read back through secureRead. Those moves finish after the call returns,
 * so the results are waited for.
 */
#include "core/app/service_locator.h"
#include "core/storage/preference_cleanup.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_storage.h"
#include "core/storage/stored_value_cipher.h"
#include "support/test_environment.h"
#include "support/test_main.h"

#include <QFile>
#include <QTemporaryDir>

using namespace zatra;

class TstPreferences : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // The "prefs" folder is not made with the temporary one, so the first save has to create it.
    QString path() const { return m_dir.filePath(QStringLiteral("prefs/preferences.json")); }

private Q_SLOTS:
    void init()
    {
        test::resetAppState();
        // Only the file goes; the folder may remain from the test before.
        QFile::remove(path());
    }

    void valuesSurviveAndTypesAreKept()
    {
        {
            // The inner scope destroys this object before the file is read again, so the values
            // below can only come from the disk.
            Preferences prefs(path());
            QVERIFY(prefs.setString(QStringLiteral("langCode"), QStringLiteral("zh_hans")));
            // false is stored on purpose: it must read back as false and not as absent.
            QVERIFY(prefs.setBool(QStringLiteral("globalMode"), false));
            QVERIFY(prefs.setStringList(QStringLiteral("hostList"), {QStringLiteral("a"), QStringLiteral("b")}));
        }
        Preferences again(path());
        QCOMPARE(again.getString(QStringLiteral("langCode")), std::optional<QString>(QStringLiteral("zh_hans")));
        QCOMPARE(again.getBool(QStringLiteral("globalMode")), std::optional<bool>(false));
        QCOMPARE(again.getStringList(QStringLiteral("hostList")), std::optional<QStringList>({QStringLiteral("a"), QStringLiteral("b")}));
        // A value of another type reads as absent, never as a wrong value.
        QCOMPARE(again.getBool(QStringLiteral("langCode")), std::nullopt);
        QCOMPARE(again.getString(QStringLiteral("globalMode")), std::nullopt);
        QVERIFY(again.remove(QStringLiteral("langCode")));
        // A third object reads the file anew, which shows that remove() saved at once.
        QVERIFY(!Preferences(path()).containsKey(QStringLiteral("langCode")));
    }

    void failedWriteLosesNothing()
    {
        Preferences prefs(path());
        QVERIFY(prefs.setString(QStringLiteral("host"), QStringLiteral("kept")));
        // The exact bytes on disk before the failure, compared again once the folder is back.
        const QByteArray before = [&] {
            QFile f(path());
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();

        // A file where the folder was: no write can succeed, even as root.
        const QString folder = QFileInfo(path()).absolutePath();
        // The file is set aside first, because the folder is about to be deleted with what it
        // holds.
        QVERIFY(QFile::rename(path(), m_dir.filePath(QStringLiteral("saved.json"))));
        QVERIFY(QDir(folder).removeRecursively());
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        QVERIFY(!prefs.setBool(QStringLiteral("consent"), true));                      // the failure is reported
        QCOMPARE(prefs.getBool(QStringLiteral("consent")), std::optional<bool>(true)); // and the choice holds
        QCOMPARE(prefs.getString(QStringLiteral("host")), std::optional<QString>(QStringLiteral("kept")));

        // The disk is back: the next change writes both.
        QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::rename(m_dir.filePath(QStringLiteral("saved.json")), path()));
        // The same bytes as before: "consent" is so far held in memory only, and the file on disk
        // is still the one with just "host".
        QCOMPARE(
            [&] {
                QFile f(path());
                f.open(QIODevice::ReadOnly);
                return f.readAll();
            }(),
            before);
        // A save writes everything held in memory, not just the key that changed, so this call for
        // "lang" also brings the earlier "consent" to the disk.
        QVERIFY(prefs.setString(QStringLiteral("lang"), QStringLiteral("de")));
        const Preferences reread(path());
        QCOMPARE(reread.getBool(QStringLiteral("consent")), std::optional<bool>(true));
        QCOMPARE(reread.getString(QStringLiteral("host")), std::optional<QString>(QStringLiteral("kept")));
        QCOMPARE(reread.getString(QStringLiteral("lang")), std::optional<QString>(QStringLiteral("de")));
    }

    void brokenFileReadsEmptyAndIsReplaced()
    {
        // QFile does not create folders, so the folder must exist before the broken file can be
        // written by hand.
        QDir().mkpath(QFileInfo(path()).absolutePath());
        QFile f(path());
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Cut off in the middle of a string, as after an interrupted write, so it does not parse
        // as JSON.
        f.write("{\"host\": \"half");
        f.close();
        Preferences prefs(path());
        QVERIFY(prefs.keys().isEmpty());
        // A broken file must not stop the next save: it is replaced, and a new object then reads
        // "guest" from it.
        QVERIFY(prefs.setBool(QStringLiteral("guest"), true));
        QCOMPARE(Preferences(path()).getBool(QStringLiteral("guest")), std::optional<bool>(true));
    }

    void cleanUpKeepsTheListAndMovesOldKeys()
    {
        auto storage = std::make_shared<MemorySecureStorage>(secureStorageAccount(QStringLiteral("zatra")));
        locator().registerSingleton<SecureStorage>(storage);
        auto prefs = std::make_shared<Preferences>(path());
        // Fills the keys that must survive. The ones after it are either dropped (leftover,
        // oldFlag) or moved to secure storage (host list, needle list, username, password).
        for (const QString &key : prefkey::keepList) prefs->setString(key, QStringLiteral("v"));
        prefs->setString(QStringLiteral("leftover"), QStringLiteral("x"));
        prefs->setBool(QStringLiteral("oldFlag"), true);
        prefs->setStringList(prefkey::hostList, {QStringLiteral("https://h1.example"), QStringLiteral("https://h2.example")});
        prefs->setStringList(prefkey::needleList, {QStringLiteral("https://n.example")});
        prefs->setString(prefkey::username, QStringLiteral("alice@example.com"));
        // The old password is already enciphered in the preferences. Reading it back below as
        // plain "s3cret" shows that the move does not encipher it a second time.
        prefs->setString(prefkey::passwordSecure, encryptStoredValue(QStringLiteral("s3cret")));

        for (const QString &key : prefs->keys()) cleanUpPreference(prefs, key);
        // The moves end some time after the loop, and a key leaves the preferences only then, so
        // its absence is the sign to wait for.
        QVERIFY(test::waitUntil([&] { return !prefs->containsKey(prefkey::passwordSecure) && !prefs->containsKey(prefkey::hostList); }));

        QStringList kept = prefs->keys();
        // Both lists are sorted because only the set of keys matters. A key too many fails the
        // comparison as well as one too few.
        kept.sort();
        QStringList expected = prefkey::keepList;
        expected.sort();
        QCOMPARE(kept, expected);
        // A string list is moved as the text of a compact JSON array, since secure storage holds
        // text.
        QCOMPARE(test::await(secureRead(securekey::hostList)),
                 std::optional<QString>(QStringLiteral("[\"https://h1.example\",\"https://h2.example\"]")));
        QCOMPARE(test::await(secureRead(securekey::needleList)), std::optional<QString>(QStringLiteral("[\"https://n.example\"]")));
        QCOMPARE(test::await(secureRead(securekey::username)), std::optional<QString>(QStringLiteral("alice@example.com")));
        QCOMPARE(test::await(secureRead(securekey::password)), std::optional<QString>(QStringLiteral("s3cret")));

        // A second launch finds nothing to move.
        storage->values.clear();
        for (const QString &key : prefs->keys()) cleanUpPreference(prefs, key);
        // A move writes without waiting.
        zatra::test::expectNothingFor(20, "a key moved on the second launch");
        QVERIFY(storage->values.isEmpty());
    }

    void oldKeysStayWhileTheKeyringIsAway()
    {
        auto storage = std::make_shared<MemorySecureStorage>(secureStorageAccount(QStringLiteral("zatra")));
        // Set before the clean-up, so the write to secure storage fails and the old value is the
        // only copy there is.
        storage->failing = true;
        locator().registerSingleton<SecureStorage>(storage);
        auto prefs = std::make_shared<Preferences>(path());
        prefs->setString(prefkey::username, QStringLiteral("alice"));
        cleanUpPreference(prefs, prefkey::username);
        zatra::test::expectNothingFor(20, "the key removed while the keyring is away");
        // The old key may be removed only after the new copy has been written; otherwise a locked
        // or missing keyring would cost the user the value.
        QCOMPARE(prefs->getString(prefkey::username), std::optional<QString>(QStringLiteral("alice")));
    }
};

ZATRA_TEST_MAIN(TstPreferences)
#include "tst_preferences.moc"
