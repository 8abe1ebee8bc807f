#include "support/test_environment.h"
#include "support/test_main.h"

#include <QProcess>

// The shared rig outliving its test's last function, as it does when init()
// fails: the program must still end as a failed run, its widgets gone before
// the QApplication.
class TstRigTeardown : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aRigLeftByAFailedInitEndsWithTheRun()
    {
        QProcess program;
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(zatra::test::TestEnvironment::buildDir() + QStringLiteral("/tests/rig_left_behind"), {});
        QVERIFY(program.waitForFinished(zatra::test::conditionTimeoutMs));
        const QByteArray output = program.readAll();
        QVERIFY2(output.contains("init fails on purpose"), output.constData());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
    }
};

ZATRA_TEST_MAIN(TstRigTeardown)
#include "tst_rig_teardown.moc"
