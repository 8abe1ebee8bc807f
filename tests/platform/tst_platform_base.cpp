/*
 * Checks how settings files are loaded, how system paths are formed and how device facts are read,
 * using temporary files in place of the machine's own. Two environment variables steer the code
 * under test: ZATRA_SETTINGS names the settings file and ZATRA_SYSTEM_ROOT is put in front of
 * system paths. Both belong to the whole process, so a test sets one, calls the code, then unsets
 * it for the tests that follow. The data-driven tests use an empty byte array to mean that a file
 * is not written at all.
 */
#include "base/bundle.h"
#include "base/install_settings.h"
#include "deviceinfo/device_info.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>

using namespace platform;

namespace {

// Creates the parent directories first, since a fresh temporary root has no etc or sys below it
// and open() would fail. A short write also gives false. The file is closed on return, so a reader
// called next sees all the bytes.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TstPlatformBase : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void settingsFile_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file at all
        QTest::addColumn<bool>("ok");
        QTest::newRow("valid") << QByteArray("{\"apiHosts\":[\"https://a.example\"]}") << true;
        QTest::newRow("missing") << QByteArray() << false;
        QTest::newRow("broken JSON") << QByteArray("{\"apiHosts\": [") << false;
        QTest::newRow("not an object") << QByteArray("[\"https://a.example\"]") << false;
    }

    void settingsFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, ok);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        // An empty file would be a different case from a missing one, so nothing is written for
        // the "missing" row.
        if (!content.isEmpty()) QVERIFY(writeFile(path, content));

        const InstallSettings settings(path);
        QCOMPARE(settings.error().isEmpty(), ok);
        // Holds for the failing rows too: the error text has to fit on one line.
        QVERIFY(!settings.error().contains(QLatin1Char('\n')));
        // After a failed load the key must be undefined, so a caller cannot mistake a broken file
        // for one that holds an empty list.
        if (ok) QCOMPARE(settings.value(QStringLiteral("apiHosts")).toArray().first().toString(), QStringLiteral("https://a.example"));
        else QVERIFY(settings.value(QStringLiteral("apiHosts")).isUndefined());
    }

    void settingsFileFromEnvironment()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("other.json"));
        QVERIFY(writeFile(path, "{\"storageKey\":\"x\"}"));
        qputenv("ZATRA_SETTINGS", QFile::encodeName(path));
        // The shared instance has to be reloaded after the variable changes; it may have been
        // filled from another path before.
        InstallSettings::reload();
        QCOMPARE(InstallSettings::instance().path(), path);
        QCOMPARE(InstallSettings::instance().value(QStringLiteral("storageKey")).toString(), QStringLiteral("x"));
        // Unset first, then reload: the other way round the shared instance would keep pointing
        // into the temporary directory, which is deleted when this function returns.
        qunsetenv("ZATRA_SETTINGS");
        InstallSettings::reload();
    }

    void systemPathsStayUnderTheRoot()
    {
        QTemporaryDir root;
        qputenv("ZATRA_SYSTEM_ROOT", QFile::encodeName(root.path()));
        QCOMPARE(systemPath(QStringLiteral("/Library/PrivilegedHelperTools/x")),
                 root.path() + QStringLiteral("/Library/PrivilegedHelperTools/x"));
        qunsetenv("ZATRA_SYSTEM_ROOT");
        // With no root set, a relative path still comes out absolute: "etc/machine-id" gains its
        // leading slash.
        QCOMPARE(systemPath(QStringLiteral("etc/machine-id")), QStringLiteral("/etc/machine-id"));
    }

    void deviceInfo_data()
    {
        QTest::addColumn<QByteArray>("machineId");
        QTest::addColumn<QByteArray>("product");
        QTest::addColumn<QVariant>("guid");
        QTest::addColumn<QString>("model");
        // The files end in a newline as on a real system, but the expected values do not, so the
        // reader has to trim. A null QVariant in the guid column means that no id is expected.
        QTest::newRow("Mac hardware") << QByteArray("4f1c\n") << QByteArray("MacBookPro18,3\n") << QVariant(QStringLiteral("4f1c"))
                                      << QStringLiteral("MacBookPro18,3");
        QTest::newRow("no machine id") << QByteArray() << QByteArray("Standard PC\n") << QVariant() << QStringLiteral("Standard PC");
        // Without a product name the architecture once stood in, and read as a phone simulator.
        QTest::newRow("device tree only") << QByteArray("4f1c\n") << QByteArray() << QVariant(QStringLiteral("4f1c"))
                                          << QStringLiteral("Pine Board 2");
        QTest::newRow("no model anywhere") << QByteArray("4f1c\n") << QByteArray() << QVariant(QStringLiteral("4f1c"))
                                           << QStringLiteral("Linux");
    }

    void deviceInfo()
    {
        QFETCH(QByteArray, machineId);
        QFETCH(QByteArray, product);
        QFETCH(QVariant, guid);
        QFETCH(QString, model);
        QTemporaryDir root;
        if (!machineId.isEmpty()) QVERIFY(writeFile(root.filePath(QStringLiteral("etc/machine-id")), machineId));
        if (!product.isEmpty()) QVERIFY(writeFile(root.filePath(QStringLiteral("sys/class/dmi/id/product_name")), product));
        // The expected model doubles as the switch for writing this file. Its length is given
        // because the text ends in a NUL: 12 characters plus 1 make 13, and without the length
        // QByteArray would stop before the NUL. The expected model has no NUL, so the reader must
        // drop it.
        if (model == QLatin1String("Pine Board 2"))
            QVERIFY(writeFile(root.filePath(QStringLiteral("sys/firmware/devicetree/base/model")), QByteArray("Pine Board 2\0", 13)));
        qputenv("ZATRA_SYSTEM_ROOT", QFile::encodeName(root.path()));
        const DeviceRecord record = DeviceInfo().read();
        // Unset before the comparisons, because a failing QCOMPARE returns at once and would leave
        // the root set for later tests.
        qunsetenv("ZATRA_SYSTEM_ROOT");

        QCOMPARE(record.systemGuid.has_value(), !guid.isNull());
        if (record.systemGuid) QCOMPARE(*record.systemGuid, guid.toString());
        QCOMPARE(record.model, model);
        // No row supplies a computer name, so its text is left open and just its presence is
        // checked.
        QVERIFY(!record.computerName.isEmpty());
        QCOMPARE(record.data.value(QStringLiteral("model")).toString(), model);
    }
};

ZATRA_TEST_MAIN(TstPlatformBase)
#include "tst_platform_base.moc"
