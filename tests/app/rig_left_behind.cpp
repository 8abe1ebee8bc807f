// A test program whose init() starts a rig and then fails: QtTest skips
// cleanup(), so the rig is still alive when the test functions are over.
// tst_rig_teardown runs it and checks that it ends as a failed run, not a crash.
#include "support/page_rig.h"
#include "support/test_main.h"

#include <memory>

class RigLeftBehind : public QObject {
    Q_OBJECT

    std::unique_ptr<zatra::test::ServiceRig> m_rig;

private Q_SLOTS:
    void init()
    {
        m_rig = std::make_unique<zatra::test::ServiceRig>();
        QString error;
        QVERIFY2(m_rig->start(&error), qPrintable(error));
        QFAIL("init fails on purpose");
    }
    void cleanup() { m_rig.reset(); }

    void neverRuns() {}
};

ZATRA_TEST_MAIN(RigLeftBehind)
#include "rig_left_behind.moc"
