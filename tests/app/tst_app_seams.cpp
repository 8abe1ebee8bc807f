#include "app/app_seams.h"
#include "support/fake_seams.h"
#include "support/test_environment.h"
#include "support/test_main.h"

using namespace zatra;

// The app's wiring as a whole: what start-up hands over to the lower layers.
class TstAppSeams : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { test::resetAppState(); }
    void cleanup() { test::resetAppState(); }

    // Core, the kit and the shell reach the app once it is wired, and nothing after a reset.
    void seamsAreTheAppsOnceWired()
    {
        installAppSeamsAndPages();
        QCOMPARE(&coreSeam(), static_cast<CoreSeam *>(&appSeams()));
        QCOMPARE(&kitSeam(), static_cast<KitSeam *>(&appSeams()));
        QCOMPARE(&shellSeam(), static_cast<ShellSeam *>(&appSeams()));
        test::resetAppState();
        QVERIFY(dynamic_cast<NoCoreSeam *>(&coreSeam()));
        QVERIFY(dynamic_cast<NoKitSeam *>(&kitSeam()));
        QVERIFY(dynamic_cast<NoShellSeam *>(&shellSeam()));
    }
};

ZATRA_TEST_MAIN(TstAppSeams)
#include "tst_app_seams.moc"
