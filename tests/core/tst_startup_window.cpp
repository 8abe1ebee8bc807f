/*
 * Destroys the window while setUpWindow() is waiting for its bounds, and checks that the coroutine
 * still ends once the gate opens.
 */
#include "core/app/startup.h"
#include "engine/completer.h"
#include "engine/engine.h"
#include "engine/plugin_keys.h"
#include "support/test_main.h"
#include "windowing/window_manager.h"

#include <QPointer>
#include <QWidget>

using namespace zatra;

namespace {

// Holds setBounds open until the test lets it end.
class GatedWindowManager : public platform::WindowManager {
public:
    GatedWindowManager(QWidget *window, engine::Completer<> gate) : platform::WindowManager(window, window), m_gate(gate) {}

    QCoro::Task<> setBounds(QSize, qreal) override
    {
        // The test destroys this manager before the gate opens, so the coroutine waits on its own
        // copy instead of reaching back through this.
        const engine::Completer<> gate = m_gate;
        co_await gate.future();
    }

private:
    engine::Completer<> m_gate;
};

} // namespace

class TstStartupWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void windowGoneWhileBoundsAreSet()
    {
        auto *window = new QWidget;
        engine::Completer<> gate;
        QPointer<GatedWindowManager> manager = new GatedWindowManager(window, gate);
        engine::Engine::instance().registry().registrarForPlugin(engine::plugin_keys::windowManager)->publish(manager);

        QCoro::Task<> setUp = setUpWindow();
        delete window;
        // Deleting the window took the manager with it, so the task resumes with both gone.
        QVERIFY(!manager);
        gate.complete();
        test::await(std::move(setUp));
    }
};

ZATRA_TEST_MAIN(TstStartupWindow)
#include "tst_startup_window.moc"
