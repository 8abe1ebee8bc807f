/*
 * Binds a library file laid out in a made-up app bundle and checks what stays usable afterwards.
 * Each data row names a source library, how it is placed at the bind path, the error text expected
 * and whether the init function ends up bound. The test then calls both functions and binds again,
 * so a partial bind is checked as closely as a full one.
 */
#include "connection/core_library.h"
#include "core_api.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace zatra;

// Binding a core library file, whatever bundle this test runs from.
class TstCoreLibrary : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_row = 0;

private Q_SLOTS:
    void binding_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("error");
        // Separate from the error because a bind can fail halfway: the row without TunnelProperty
        // expects an error and a usable init at once.
        QTest::addColumn<bool>("initBound");
        QTest::newRow("the library") << QStringLiteral(REAL_CORE) << QStringLiteral("copy") << QString() << true;
        QTest::newRow("without TunnelProperty")
            << QStringLiteral(INIT_ONLY_CORE) << QStringLiteral("copy") << QStringLiteral("TunnelProperty") << true;
        QTest::newRow("no library at all") << QString() << QStringLiteral("text") << QStringLiteral("core.dylib") << false;
        QTest::newRow("no file") << QString() << QStringLiteral("none") << QStringLiteral("no library file") << false;
        // The link leads to the real library, so its location is the one thing left to refuse.
        QTest::newRow("a link out of the folder")
            << QStringLiteral(REAL_CORE) << QStringLiteral("link") << QStringLiteral("outside the bundle's Frameworks folder") << false;
    }

    void binding()
    {
        QFETCH(QString, source);
        QFETCH(QString, how);
        QFETCH(QString, error);
        QFETCH(bool, initBound);
        // A folder per row: the loader would hand back a library already loaded from the same file.
        const QString row = m_dir.path() + QStringLiteral("/%1").arg(++m_row);
        const QString frameworks = row + QStringLiteral("/Zatra.app/Contents/Frameworks");
        QVERIFY(QDir().mkpath(frameworks));
        const QString path = frameworks + QStringLiteral("/core.dylib");
        if (how == QLatin1String("copy")) QVERIFY(QFile::copy(source, path));
        if (how == QLatin1String("link")) {
            // Beside Zatra.app, so the link in Frameworks resolves to a file outside that folder.
            const QString outside = row + QStringLiteral("/core.dylib");
            QVERIFY(QFile::copy(source, outside));
            QVERIFY(QFile::link(outside, path));
        }
        if (how == QLatin1String("text")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a library");
        }

        CoreLibrary core;
        const std::optional<QString> result = core.bind(path);
        // bind() returns nothing on success and a message on failure; a row checks a fragment of
        // it, so the rest of the wording may change.
        if (error.isEmpty()) QVERIFY2(!result, qPrintable(result.value_or(QString())));
        else QVERIFY2(result && result->contains(error), qPrintable(result.value_or(QStringLiteral("(bound)"))));
        QCOMPARE(core.hasInit(), initBound);
        QCOMPARE(core.hasProperty(), error.isEmpty());
        // Unbound functions are skipped, not called.
        QCOMPARE(
            core.init({QStringLiteral("zatra"), QStringLiteral("mac"), QStringLiteral("apple"), QStringLiteral("m"), QStringLiteral("14")}),
            initBound);
        QCOMPARE(core.property(QStringLiteral(TUNNEL_PROPERTY_SECURITY_VERSION)).has_value(), error.isEmpty());
        QCOMPARE(core.property(QStringLiteral("no such key")), std::nullopt);

        // Each binding is made once.
        const std::optional<QString> again = core.bind(path);
        // A bind that failed after init was found still counts, so the half-bound row is refused
        // here like the full one.
        if (initBound) QCOMPARE(again, std::optional<QString>(QStringLiteral("the core library is already bound")));
    }
};

ZATRA_TEST_MAIN(TstCoreLibrary)
#include "tst_core_library.moc"
