#include "support/test_environment.h"
#include "support/test_main.h"

#include <QProcess>

// Test programs that go wrong inside the suite's support: each ends as a
// failed run that says what went wrong, instead of hanging.
class TstRigTeardown : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The shared rig outliving the last test function, as it does when init()
    // fails: its widgets go before the QApplication.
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

    void anAwaitThatCannotEndStopsTheRunSayingWhere_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("said");
        QTest::newRow("never ends") << "neverEnds"
                                    << "await_left_hanging.cpp:31: the task did not end within 300 ms";
        QTest::newRow("throws") << "throws"
                                << "await_left_hanging.cpp:32: the task threw: thrown on purpose";
    }

    void anAwaitThatCannotEndStopsTheRunSayingWhere()
    {
        QFETCH(QString, function);
        QFETCH(QString, said);
        QProcess program;
        program.setProcessChannelMode(QProcess::MergedChannels);
        // A fatal end prints no stack of its own here: gdb takes seconds on a busy machine.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QTEST_DISABLE_STACK_DUMP"), QStringLiteral("1"));
        program.setProcessEnvironment(environment);
        program.start(zatra::test::TestEnvironment::buildDir() + QStringLiteral("/tests/await_left_hanging"), {function});
        QVERIFY(program.waitForFinished(zatra::test::conditionTimeoutMs));
        const QByteArray output = program.readAll();
        QVERIFY2(output.contains(said.toUtf8()), output.constData());
        QVERIFY(program.exitStatus() != QProcess::NormalExit || program.exitCode() != 0);
    }
};

ZATRA_TEST_MAIN(TstRigTeardown)
#include "tst_rig_teardown.moc"
