#include "engine/engine.h"

#include "engine/engine_view_controller.h"
#include "engine/frame_watcher.h"

#include <QCoreApplication>

namespace engine {

Engine &Engine::instance()
{
    static Engine *engine = new Engine; // lives until the process ends
    return *engine;
}

Engine::Engine() : m_registry(&m_messenger) {}

void Engine::setRootView(QWidget *view)
{
    m_rootView = view;
    if (m_controller) m_controller->hostView(view);
    Q_EMIT rootViewChanged(view);
}

void Engine::attachViewController(EngineViewController *controller)
{
    m_controller = controller;
    if (m_controller && m_rootView) m_controller->hostView(m_rootView);
}

void Engine::exit(int code) { QCoreApplication::exit(code); }

void Engine::reportFirstPage()
{
    if (m_firstPageReported || !m_rootView) return;
    m_firstPageReported = true;
    auto *watcher = new FrameWatcher(m_rootView, this);
    connect(watcher, &FrameWatcher::framePresented, this, [this, watcher] {
        watcher->deleteLater();
        Q_EMIT firstPageShown();
    });
    // The page may have painted already in this turn; one more frame settles it.
    // A view covered by opaque children does not repaint itself: the widget on top does.
    QWidget *top = m_rootView->childAt(m_rootView->rect().center());
    (top ? top : m_rootView.data())->update();
}

} // namespace engine
