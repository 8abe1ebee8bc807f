/*
 * Tests the way of a secret from plain text to the store and back: a value is enciphered, handed
 * to the SecureStorage registered in the locator, and deciphered on reading. The first tests check
 * the cipher and the stored format by themselves; others put a memory store in the locator and
 * look straight into its values or make it fail. The rest use the real keyring, where the order of
 * reads, writes and deletes matters, and are skipped without a session bus. Two tests start this
 * same program again as a child process, with an environment variable that sends the child down
 * another branch. A failed read is remembered for its key and affects later write-backs, so the
 * order of calls within a test is part of what it checks.
 */
#include "core/app/app_timer.h"
#include "core/app/service_locator.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_storage.h"
#include "core/storage/stored_value_cipher.h"
#include "support/test_environment.h"
#include "support/test_main.h"

#include <QDBusConnection>
#include <QJsonArray>
#include <QProcess>

#include <thread>

using namespace zatra;

namespace {

// One AES block of 16 bytes. With the IV held still the output is the same on every run and can be
// compared with a stored text; normal writes draw a new one.
const QByteArray fixedIv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
// "héllo" under the built-in key and the fixed IV, computed apart with openssl.
const QString goldenStored = QStringLiteral("AAECAwQFBgcICQoLDA0ODw==Jld8LCx4UsUbwSB+0EpEvA==");

// Returns the same object that was registered, so a test can look at or change what the secure
// functions work on.
std::shared_ptr<MemorySecureStorage> useMemoryStorage()
{
    auto storage = std::make_shared<MemorySecureStorage>(secureStorageAccount(QStringLiteral("zatra")));
    // Some tests call this once per data row, so an earlier registration may have to be replaced.
    locator().allowReassignment(true);
    locator().registerSingleton<SecureStorage>(storage);
    return storage;
}

// The child that runs with a dead bus address sets ZATRA_TEST_CHILD and must not count as having a
// keyring.
bool keyringAvailable()
{
    // Only where the tests run on a session bus with a Secret Service.
    return QDBusConnection::sessionBus().isConnected() && !qEnvironmentVariableIsSet("ZATRA_TEST_CHILD");
}

} // namespace

class TstSecureStorage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { test::resetAppState(); }

    void cipherMatchesKnownVector()
    {
        // AES-256 in counter mode, the published known-answer vector.
        const QByteArray key = QByteArray::fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
        const QByteArray iv = QByteArray::fromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
        // Two blocks long, so the counter has to step once. The IV ends in ff, so that step also
        // carries into the byte before it.
        const QByteArray plain = QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
        const QByteArray cipher = QByteArray::fromHex("601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5");
        QCOMPARE(aes256Ctr(key, iv, plain), cipher);
        // Counter mode combines the data with a key stream, so running the same function over the
        // cipher text gives the plain text back.
        QCOMPARE(aes256Ctr(key, iv, cipher), plain);
    }

    void storedValueFormat()
    {
        QCOMPARE(encryptStoredValueWithIv(QStringLiteral("héllo"), fixedIv), goldenStored);
        QCOMPARE(decryptStoredValue(goldenStored), QStringLiteral("héllo"));

        // 30 bytes of text, which the padding brings to 32, so the cipher text is two full blocks.
        const QString first = encryptStoredValue(QStringLiteral("a value of more than one block"));
        const QString second = encryptStoredValue(QStringLiteral("a value of more than one block"));
        QVERIFY2(first != second, "every write draws a fresh IV");
        // 16 bytes take 24 Base64 characters, the closing "==" included. The IV and the cipher
        // text are encoded apart and then joined, which is why the text can be split at 24.
        QCOMPARE(QByteArray::fromBase64(first.left(24).toLatin1()).size(), 16);
        QCOMPARE(QByteArray::fromBase64(first.mid(24).toLatin1()).size() % 16, 0);
        QCOMPARE(decryptStoredValue(first), decryptStoredValue(second));
        // Padding is added even when there is nothing to pad, so an empty value still has one full
        // block of 16 bytes.
        QCOMPARE(QByteArray::fromBase64(encryptStoredValue(QString()).mid(24).toLatin1()).size(), 16);
    }

    void undecipherableValuesReadAsEmpty_data()
    {
        QTest::addColumn<QString>("stored");
        // Counter mode carries no check of its own: damage shows where it breaks
        // the padding or the UTF-8, as here in the last byte.
        QString tampered = goldenStored;
        // The text ends in "==", so its last group of four holds a single byte, and the first
        // character of that group carries the upper six bits of it. Changing this character
        // therefore changes the last byte of the cipher text.
        const qsizetype last = tampered.size() - 4;
        // Picks a letter that differs from the one in place, so the text is damaged whatever it
        // ends with.
        tampered[last] = tampered[last] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
        QTest::newRow("tampered") << tampered;
        // Without the last group 15 bytes are left, which is not a whole block.
        QTest::newRow("truncated") << goldenStored.left(goldenStored.size() - 4);
        QTest::newRow("IV only") << goldenStored.left(24);
        QTest::newRow("not base64") << QStringLiteral("AAECAwQFBgcICQoLDA0ODw==*not*base64*");
        QTest::newRow("empty") << QString();
        // Only three bytes of IV, so what follows no longer sits at the 24-character split.
        QTest::newRow("short IV") << QStringLiteral("AAEC") + goldenStored.mid(24);
    }

    void undecipherableValuesReadAsEmpty()
    {
        QFETCH(QString, stored);
        QCOMPARE(decryptStoredValue(stored), QString());
        auto storage = useMemoryStorage();
        // Put straight into the store, past secureWrite, because that would encipher it properly.
        storage->values.insert(QStringLiteral("user"), stored);
        // The key is there but unreadable, which gives an empty text and not nullopt; nullopt is
        // kept for a key that has no value. As JSON both end up as none, since an empty text does
        // not parse.
        QCOMPARE(test::await(secureRead(QStringLiteral("user"))), std::optional<QString>(QString()));
        QCOMPARE(test::await(secureReadJson(QStringLiteral("user"))), std::nullopt);
    }

    void decipherWithoutPadding()
    {
        const QString raw = decryptStoredValue(goldenStored, StoredValuePadding::None);
        // "héllo" is 6 bytes in UTF-8, so 10 bytes of padding fill the block. Each padding byte
        // holds that number, 0x0a, and they stay at the end as ten line feeds when the padding is
        // not removed.
        QCOMPARE(raw, QStringLiteral("héllo") + QString(10, QChar(0x0a)));
    }

    // A key from the settings is taken only when it is Base64 text for exactly 32 bytes, the key
    // size of AES-256. Anything else gives no key instead of one that is cut or filled up.
    void storageKeySetting_data()
    {
        QTest::addColumn<QJsonValue>("setting");
        QTest::addColumn<bool>("valid");
        QTest::newRow("32 bytes") << QJsonValue(QStringLiteral("N+BN6jGazvjQ1YWGba3tv9cLuRden25FMn0L87a2MqE=")) << true;
        QTest::newRow("16 bytes") << QJsonValue(QStringLiteral("AAECAwQFBgcICQoLDA0ODw==")) << false;
        QTest::newRow("not base64") << QJsonValue(QStringLiteral("not a key!")) << false;
        QTest::newRow("not text") << QJsonValue(32) << false;
    }

    void storageKeySetting()
    {
        QFETCH(QJsonValue, setting);
        QFETCH(bool, valid);
        QCOMPARE(storageKeyFromSetting(setting).has_value(), valid);
    }

    void secureOperationsOverTheStore()
    {
        auto storage = useMemoryStorage();
        test::await(secureWrite(QStringLiteral("nodes"), QStringLiteral("[]")));
        // What lies in the store must not be the plain text.
        QVERIFY(storage->values.value(QStringLiteral("nodes")) != QLatin1String("[]"));
        QCOMPARE(test::await(secureRead(QStringLiteral("nodes"))), std::optional<QString>(QStringLiteral("[]")));
        // "[]" parses to an empty array, which is a value and so differs from none.
        QCOMPARE(test::await(secureReadJson(QStringLiteral("nodes"))), std::optional<QJsonValue>(QJsonArray()));

        test::await(secureWrite(QStringLiteral("homeNotice"), QStringLiteral("plain words")));
        // The value can be read as text, but it is not JSON, so the JSON read gives none, just as
        // for a missing key.
        QCOMPARE(test::await(secureReadJson(QStringLiteral("homeNotice"))), std::nullopt);
        QCOMPARE(test::await(secureReadJson(QStringLiteral("absent"))), std::nullopt);
        QCOMPARE(test::await(secureRead(QStringLiteral("absent"))), std::nullopt);

        // Writing nullopt deletes the entry; it does not store an empty value.
        test::await(secureWrite(QStringLiteral("nodes"), std::nullopt));
        QVERIFY(!storage->values.contains(QStringLiteral("nodes")));

        storage->values.insert(QStringLiteral("user"), encryptStoredValue(QStringLiteral("{}")));
        storage->failing = true;
        // This call gives nullopt for a failing store as well as for a missing key. Code that must
        // tell the two apart uses secureReadResult.
        QCOMPARE(test::await(secureRead(QStringLiteral("user"))), std::nullopt);
        test::await(secureWrite(QStringLiteral("user"), QStringLiteral("x"))); // does not raise
        // The checked write tells the caller about the failure that the plain one keeps to itself.
        QCOMPARE(test::await(secureWriteChecked(QStringLiteral("user"), QStringLiteral("x"))), false);
    }

    // UTF-8 decoders often take a leading U+FEFF for a byte order mark and drop it. Here it is
    // part of the value and must come back. The row with two of them would catch a decoder that
    // removes just the first.
    void leadingByteOrderMarkRoundTrips_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("only U+FEFF") << QStringLiteral("\uFEFF");
        QTest::newRow("leading U+FEFF") << QStringLiteral("\uFEFFtoken");
        QTest::newRow("two leading") << QStringLiteral("\uFEFF\uFEFFx");
    }

    void leadingByteOrderMarkRoundTrips()
    {
        QFETCH(QString, value);
        QCOMPARE(decryptStoredValue(encryptStoredValue(value)), value);
        // The second half takes the same value through the store, so the write and read functions
        // are covered as well as the cipher.
        useMemoryStorage();
        QVERIFY(test::await(secureWriteChecked(QStringLiteral("k"), value)));
        QCOMPARE(test::await(secureRead(QStringLiteral("k"))), std::optional<QString>(value));
    }

    // A read that could not reach the store is not "absent": the app's own
    // write-back waits until a read shows what the key holds, while a write
    // or delete a user asks for goes at once and settles the key.
    void unavailableReadHoldsBackOnlyWriteBacks()
    {
        auto storage = useMemoryStorage();
        const QString user = QStringLiteral("user");
        const auto stored = [&] { return decryptStoredValue(storage->values.value(user)); };
        // The store fails only during this one read and works again afterwards. A write refused
        // later is therefore refused because of the remembered failed read, not because the store
        // is down.
        const auto unavailable = [&](const QString &key) {
            storage->failing = true;
            const SecureReadResult result = test::await(secureReadResult(key));
            storage->failing = false;
            return result.state == SecureReadResult::State::Unavailable;
        };
        storage->values.insert(user, encryptStoredValue(QStringLiteral("signed in")));
        QVERIFY(unavailable(user));
        // The store would accept this write, but the key still holds "signed in", which the failed
        // read could not show. An old preference must not replace it.
        QVERIFY(!test::await(secureWriteChecked(user, QStringLiteral("old preference"), SecureWriteOrigin::writeBack)));
        QCOMPARE(stored(), QStringLiteral("signed in"));

        QVERIFY(test::await(secureWriteChecked(user, QStringLiteral("visitor"))));
        QCOMPARE(stored(), QStringLiteral("visitor"));
        // The write before this one settled the key, so a write-back now goes through.
        QVERIFY(test::await(secureWriteChecked(user, QStringLiteral("moved"), SecureWriteOrigin::writeBack)));
        QCOMPARE(stored(), QStringLiteral("moved"));

        // Both ways of deleting are tried, each after a fresh value and a fresh failed read. A
        // delete the user asked for must not be held back.
        for (const bool viaWrite : {false, true}) {
            storage->values.insert(user, encryptStoredValue(QStringLiteral("signed in")));
            QVERIFY(unavailable(user));
            if (viaWrite) test::await(secureWrite(user, std::nullopt));
            else test::await(secureDelete(user));
            QVERIFY2(!storage->values.contains(user), viaWrite ? "write of none" : "delete");
        }

        // An unsettled key that turns out absent takes the write-back.
        QVERIFY(unavailable(QStringLiteral("never stored")));
        QVERIFY(test::await(secureWriteChecked(QStringLiteral("never stored"), QStringLiteral("v"), SecureWriteOrigin::writeBack)));
        QCOMPARE(test::await(secureRead(QStringLiteral("never stored"))), std::optional<QString>(QStringLiteral("v")));
    }

    // On the real keyring, behind a first read that timed out: each sign-in,
    // sign-out and account deletion is what the next launch reads.
    void actionsAfterATimedOutReadReachTheKeyring()
    {
        if (!keyringAvailable()) QSKIP("needs a session bus with a Secret Service (./test.sh gives one)");
        const QString account = secureStorageAccount(QStringLiteral("zatra"));
        // Plays the part of the app after a restart: a storage of its own with the normal time
        // limit, read directly, so it shows what the keyring holds and nothing remembered by the
        // secure functions.
        KeyringSecureStorage nextLaunch(account);
        const auto onDisk = [&](const QString &key) {
            const std::optional<QString> value = test::await(nextLaunch.read(key));
            return value ? std::optional<QString>(decryptStoredValue(*value)) : std::nullopt;
        };
        const QString user = QStringLiteral("user");
        // A value that must not be left over: if a later write or delete were lost, "earlier user"
        // would turn up again.
        test::await(nextLaunch.write(user, encryptStoredValue(QStringLiteral("earlier user"))));
        // A 1 ms limit, and work queued before the read, so the read gives up.
        locator().allowReassignment(true);
        locator().registerSingleton<SecureStorage>(std::make_shared<KeyringSecureStorage>(account, std::chrono::milliseconds(1)));
        // The tasks are kept so that they can be awaited at the end, when nothing may still be
        // writing to the real keyring.
        std::vector<QCoro::Task<>> ahead;
        for (int i = 0; i < 8; ++i) ahead.push_back(nextLaunch.write(user, encryptStoredValue(QStringLiteral("earlier user"))));
        // Makes sure that the read did give up. Had it succeeded, the steps below would prove
        // nothing about a timed-out read.
        QCOMPARE(test::await(secureReadResult(user)).state, SecureReadResult::State::Unavailable);

        test::await(secureWrite(user, QStringLiteral("signed in")));
        QCOMPARE(onDisk(user), std::optional<QString>(QStringLiteral("signed in")));
        test::await(secureDelete(user));
        QCOMPARE(onDisk(user), std::nullopt);
        // Several entries go one after another, as in an account deletion. They are written first,
        // so that finding them gone means something.
        const QStringList deleted = {user, QStringLiteral("username"), QStringLiteral("password"), QStringLiteral("lastOid"),
                                     QStringLiteral("node")};
        for (const QString &key : deleted) test::await(secureWrite(key, QStringLiteral("second sign-in")));
        QCOMPARE(onDisk(user), std::optional<QString>(QStringLiteral("second sign-in")));
        for (const QString &key : deleted) test::await(secureDelete(key));
        for (const QString &key : deleted) QVERIFY2(!onDisk(key), qPrintable(key));
        for (QCoro::Task<> &step : ahead) test::await(std::move(step));
    }

    void reachabilityIsAskedAgainAfterAFailure()
    {
        // Counts how often the probe really runs, which tells an answer that was kept from a new
        // one.
        int asked = 0;
        bool up = false;
        ReachabilityCheck check(
            [&] {
                ++asked;
                return up;
            },
            std::chrono::seconds(5));
        const QDateTime start = QDateTime::currentDateTimeUtc();
        AppClock::setFixedNow(start);
        QVERIFY(!check.reachable());
        up = true;
        // Four seconds is inside the five-second pause, so the earlier "no" is given again
        // although the probe would now say yes.
        AppClock::setFixedNow(start.addSecs(4));
        QVERIFY(!check.reachable()); // not asked again this soon
        QCOMPARE(asked, 1);
        // Six seconds is past the pause, so the probe runs a second time. A "yes" is then kept:
        // the next call does not raise the count above 2.
        AppClock::setFixedNow(start.addSecs(6));
        QVERIFY(check.reachable());
        QVERIFY(check.reachable());
        QCOMPARE(asked, 2);
        // The clock is shared by the whole process, so it must run normally again for the tests
        // after this one.
        AppClock::setFixedNow(std::nullopt);
    }

    // Callers that stop waiting (a limit of 1 ms here) do not reorder the keyring's work.
    void keyringWorkLandsInOrder()
    {
        if (!keyringAvailable()) QSKIP("needs a session bus with a Secret Service (./test.sh gives one)");
        // The process id keeps runs that share one keyring from touching each other's entry.
        const QString key = QStringLiteral("ordered") + QString::number(QCoreApplication::applicationPid());
        // Has the normal limit, so it can seed, read and remove the entry without giving up.
        KeyringSecureStorage patient(secureStorageAccount(QStringLiteral("zatra")));
        test::await(patient.write(key, encryptStoredValue(QStringLiteral("old"))));
        locator().allowReassignment(true);
        locator().registerSingleton<SecureStorage>(
            std::make_shared<KeyringSecureStorage>(secureStorageAccount(QStringLiteral("zatra")), std::chrono::milliseconds(1)));

        // The result is not looked at: with a limit of 1 ms the caller may have stopped waiting
        // while the write is still on its way.
        test::await(secureWriteChecked(key, QStringLiteral("new")));
        for (int i = 1; i <= 4; ++i) test::await(secureWriteChecked(key, QStringLiteral("v%1").arg(i)));
        const auto stored = [&] {
            const std::optional<QString> value = test::await(patient.read(key));
            return value ? decryptStoredValue(*value) : QString();
        };
        // The writes may land well after the calls returned, hence the long wait. "v4" was asked
        // for last, so any other value that stays means the order was lost.
        QVERIFY(test::waitUntil([&] { return stored() == QLatin1String("v4"); }, 10000));
        test::await(patient.remove(key));
    }

    // A delete asked for while an earlier write is still on its way wins.
    void aDeleteAfterAWriteNotWaitedForWins()
    {
        if (!keyringAvailable()) QSKIP("needs a session bus with a Secret Service (./test.sh gives one)");
        const QString key = QStringLiteral("writeThenDelete") + QString::number(QCoreApplication::applicationPid());
        locator().allowReassignment(true);
        locator().registerSingleton<SecureStorage>(std::make_shared<KeyringSecureStorage>(secureStorageAccount(QStringLiteral("zatra"))));
        test::await(secureWriteChecked(key, QStringLiteral("old")));
        // Started but not awaited, so it may still be under way when the delete is asked for.
        auto writing = secureWriteChecked(key, QStringLiteral("new"));
        test::await(secureDelete(key));
        // The write is brought to its end before the read. A write that landed after the delete
        // would leave "new" in the keyring and fail the check.
        test::await(std::move(writing));
        QCOMPARE(test::await(secureRead(key)), std::nullopt);

        // A storage made anew for the account (start-up run again) waits for the one before it.
        KeyringSecureStorage first(secureStorageAccount(QStringLiteral("zatra")));
        KeyringSecureStorage renewed(secureStorageAccount(QStringLiteral("zatra")));
        // Two writes are left pending on the first storage. The read through the second one must
        // come after both of them: "once", or no value, would mean it overtook a write.
        auto once = first.write(key, QStringLiteral("once"));
        auto twice = first.write(key, QStringLiteral("twice"));
        QCOMPARE(test::await(renewed.read(key)), std::optional<QString>(QStringLiteral("twice")));
        test::await(std::move(once));
        test::await(std::move(twice));
        test::await(renewed.remove(key));
    }

    void realKeyringRoundTripAndAccounts()
    {
        if (!keyringAvailable()) QSKIP("needs a session bus with a Secret Service (./test.sh gives one)");
        KeyringSecureStorage first(secureStorageAccount(QStringLiteral("zatra")));
        // The same key under another account must not see the first account's value.
        KeyringSecureStorage other(secureStorageAccount(QStringLiteral("partner")));
        const QString key = QStringLiteral("roundTrip") + QString::number(QCoreApplication::applicationPid());

        test::await(first.write(key, QStringLiteral("stored text")));
        QCOMPARE(test::await(first.read(key)), std::optional<QString>(QStringLiteral("stored text")));
        QCOMPARE(test::await(other.read(key)), std::nullopt);
        test::await(first.remove(key));
        QCOMPARE(test::await(first.read(key)), std::nullopt);
    }

    // The engine starts start-up's first read from its loading thread while the
    // window is made, before anything else of the process has used the keyring
    // (hence a process of its own for each row). The entry's first read takes
    // its answer; a write asked first wins over it; other entries, and the
    // entry's later steps, go to the keyring from the main thread as ever.
    void anEarlyReadAnswersOnlyTheEntrysFirstRead_data()
    {
        // An empty first step means that the child reads at once; otherwise it asks for a write of
        // that text before it reads.
        QTest::addColumn<QString>("firstStep");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a read first: the early answer") << QString() << QStringLiteral("stored");
        QTest::newRow("a write first: the written value") << QStringLiteral("written") << QStringLiteral("written");
    }
    void anEarlyReadAnswersOnlyTheEntrysFirstRead()
    {
        QFETCH(QString, firstStep);
        QFETCH(QString, expected);
        const QString account = secureStorageAccount(QStringLiteral("zatra"));
        // The parent has no such variable and adds the tag itself below, while the child gets the
        // tag from the environment. Both arrive at the same key.
        const QString key = QStringLiteral("early") + qEnvironmentVariable("ZATRA_TEST_EARLY_CHILD");
        if (qEnvironmentVariableIsSet("ZATRA_TEST_EARLY_CHILD")) {
            // Joined at once, so the early read has been started from another thread before the
            // storage is made on this one.
            std::thread loading([account, key] { readKeyringEarly(account, key); });
            loading.join();
            KeyringSecureStorage storage(account);
            // Held without being awaited, so the read below is asked for while the write may still
            // be running, and it must still give the written value.
            std::optional<QCoro::Task<>> writing;
            if (!firstStep.isEmpty()) writing.emplace(storage.write(key, firstStep));
            QCOMPARE(test::await(storage.read(key)), std::optional<QString>(expected));
            if (writing) test::await(std::move(*writing));
            // The early answer is used up by now. Were it given again, this read would return
            // "stored" instead of "later".
            test::await(storage.write(key, QStringLiteral("later")));
            QCOMPARE(test::await(storage.read(key)), std::optional<QString>(QStringLiteral("later")));
            // An answer fetched early for one key must not be given for another.
            QCOMPARE(test::await(storage.read(key + QStringLiteral("-other"))), std::nullopt);
            return;
        }
        if (!keyringAvailable()) QSKIP("needs a session bus with a Secret Service (./test.sh gives one)");
        // The letter gives each row a key of its own, so a value left by one row cannot help the
        // other.
        const QString tag = QString::number(QCoreApplication::applicationPid()) + (firstStep.isEmpty() ? u'r' : u'w');
        KeyringSecureStorage storage(account);
        test::await(storage.write(key + tag, QStringLiteral("stored")));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZATRA_TEST_EARLY_CHILD"), tag);
        child.setProcessEnvironment(env);
        // Puts the child's output and errors in one stream, so that a failure below shows all of
        // it.
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Qt Test takes "function:row" as an argument, so the child runs only the row the parent
        // is at.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("anEarlyReadAnswersOnlyTheEntrysFirstRead:") + QString::fromLatin1(QTest::currentDataTag())});
        QVERIFY(child.waitForFinished(test::conditionTimeoutMs));
        const QByteArray output = child.readAll();
        // The entry is removed before the exit code is checked, so a failure in the child does not
        // leave it in the user's keyring.
        test::await(storage.remove(key + tag));
        QVERIFY2(child.exitCode() == 0, output.constData());
    }

    void noKeyringGivesNoneAtOnce()
    {
        // This branch is the child. It also keeps the child from starting a further process of its
        // own.
        if (qEnvironmentVariableIsSet("ZATRA_TEST_CHILD")) {
            KeyringSecureStorage storage(secureStorageAccount(QStringLiteral("zatra")));
            bool failed = false;
            // Asked directly, the storage reports the missing keyring as an exception. The secure
            // functions below turn the same failure into nullopt, and the write simply returns.
            storage.read(QStringLiteral("deviceID")).then([](auto) {}, [&](const std::exception &) { failed = true; });
            // The point is that the read ends at all: the failure must arrive within the 10
            // seconds instead of leaving start-up waiting.
            QVERIFY(test::waitUntil([&] { return failed; }, 10000));
            locator().registerSingleton<SecureStorage>(
                std::make_shared<KeyringSecureStorage>(secureStorageAccount(QStringLiteral("zatra"))));
            QCOMPARE(test::await(secureRead(QStringLiteral("deviceID"))), std::nullopt);
            test::await(secureWrite(QStringLiteral("deviceID"), QStringLiteral("x")));
            return;
        }
        // A process without a session bus, as on a desktop without a keyring.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZATRA_TEST_CHILD"), QStringLiteral("1"));
        // Points to a socket that is not there, so connecting fails. It has to be in the
        // environment before the process starts, which is why a child is needed.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("noKeyringGivesNoneAtOnce")});
        QVERIFY(child.waitForFinished(30000));
        // Qt Test exits with the number of failed tests, so 0 means that the child's checks held;
        // otherwise its output is shown.
        QVERIFY2(child.exitCode() == 0, child.readAllStandardOutput().constData());
    }
};

ZATRA_TEST_MAIN(TstSecureStorage)
#include "tst_secure_storage.moc"
