/*
 * Builds a small lib/ tree in a temporary folder, runs a CMake script over it and checks whether
 * the script refuses one include that breaks the order of the layers. Each data row names the
 * including file, the include and the expected verdict. The test writes the headers and that one
 * source file, runCheck() starts CMake on the tree, and the exit code and the output must both
 * agree with the row. Every row gets a folder of its own, so no row sees the files of another.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A lib/ tree with one header in each place the cases name.
void writeFile(const QString &path, const QByteArray &text)
{
    // mkpath also succeeds when the folder is already there, so several files can share one. A
    // failed QVERIFY in this helper records the failure but returns from the helper alone.
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file is flushed and closed when it goes out of scope, so the text is on disk before the
    // script starts.
    file.write(text);
}

// The -1 stands for a run that gave no exit code. It counts as non-zero, like a refusal, but comes
// with no output when CMake did not finish, so a row expecting a refusal still fails on its output
// check.
struct Check {
    int exitCode = -1;
    QString output;
};

Check runCheck(const QString &lib)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // CMake takes -D definitions for a script only when they come before -P.
    process.start(QStringLiteral(ZATRA_CMAKE_COMMAND),
                  {QStringLiteral("-DZATRA_LIB_DIR=") + lib, QStringLiteral("-P"), QStringLiteral(ZATRA_LAYER_SCRIPT)});
    // Reached both when CMake cannot be started and when it runs longer than a minute.
    if (!process.waitForFinished(60000)) return {};
    // After a crash exitCode() means nothing, so -1 is put in its place.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, QString::fromUtf8(process.readAll())};
}

} // namespace

class LayerCheckTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void includes_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("refused");
        // Quoted unless written in angle brackets.
        QTest::addColumn<QString>("include");

        QTest::newRow("core names ui") << "core/a.cpp" << true << "ui/page.h";
        QTest::newRow("core reaches app by a relative path") << "core/api/a.cpp" << true << "../../app/app_root.h";
        QTest::newRow("ui reaches shell through ./") << "ui/a.h" << true << "./../shell/menu.h";
        // No such header is written by includes(), so the refusal has to come from the path and
        // not from finding the file.
        QTest::newRow("a header not written yet") << "core/a.cpp" << true << "../app/later.h";
        // Two steps up from lib/connection leave lib/, and the path then enters it again by name;
        // it has to be resolved before its layer can be told.
        QTest::newRow("through the lib folder's own name") << "connection/a.cpp" << true << "../../lib/app/app_root.h";
        QTest::newRow("angle brackets") << "account/a.cpp" << true << "<app/app_root.h>";
        QTest::newRow("shell uses account") << "shell/a.cpp" << false << "../account/user.h";
        QTest::newRow("shell uses connection") << "shell/a.cpp" << false << "connection/node.h";
        QTest::newRow("connection uses account") << "connection/a.cpp" << false << "account/user.h";
        QTest::newRow("connection uses shell") << "connection/a.h" << false << "shell/menu.h";
        QTest::newRow("account names connection") << "account/a.cpp" << true << "connection/node.h";
        QTest::newRow("account reaches shell by a relative path") << "account/sub/a.cpp" << true << "../../shell/menu.h";
        QTest::newRow("down a layer by a relative path") << "ui/kit/a.cpp" << false << "../../core/api.h";
        // Relative to the including file this is core/api/app/local.h, which exists, so the
        // leading app/ does not mean the app layer.
        QTest::newRow("a folder named app inside core") << "core/api/a.cpp" << false << "app/local.h";
        QTest::newRow("outside lib") << "core/a.cpp" << false << "../../protocol/helper_protocol.h";
        QTest::newRow("ui names the route names") << "ui/a.cpp" << true << "routes/route_names.h";
        QTest::newRow("core names the route names") << "core/a.h" << true << "../routes/route_names.h";
        QTest::newRow("the route names reach account") << "routes/a.h" << true << "../account/user.h";
        QTest::newRow("the route names use the kit") << "routes/a.h" << false << "ui/page.h";
        QTest::newRow("account uses the route names") << "account/a.cpp" << false << "routes/route_names.h";
        QTest::newRow("app includes every layer") << "app/a.cpp" << false << "../connection/node.h";
    }

    void includes()
    {
        QFETCH(QString, file);
        QFETCH(bool, refused);
        QFETCH(QString, include);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString lib = dir.filePath(QStringLiteral("lib"));
        for (const char *header : {"ui/page.h", "app/app_root.h", "shell/menu.h", "account/user.h", "core/api.h", "core/api/app/local.h",
                                   "connection/node.h", "routes/route_names.h"})
            writeFile(lib + QLatin1Char('/') + QLatin1String(header), "#pragma once\n");
        const QString named = include.startsWith(QLatin1Char('<')) ? include : QLatin1Char('"') + include + QLatin1Char('"');
        // The first include is allowed in every row, so a refusal can come only from the second.
        // That one has spaces around the #, which the preprocessor accepts and the script must
        // recognise too.
        writeFile(lib + QLatin1Char('/') + file, "#include \"core/api.h\"\n  #  include " + named.toUtf8() + "\n");

        const Check check = runCheck(lib);
        QCOMPARE(check.exitCode != 0, refused);
        // A refusal names the file and the line; nothing else is flagged.
        QCOMPARE(check.output.contains(QStringLiteral("lib/") + file + QStringLiteral(": ")), refused);
    }
};

QTEST_GUILESS_MAIN(LayerCheckTest)
#include "tst_layer_check.moc"
