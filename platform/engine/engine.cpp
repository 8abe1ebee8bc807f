#include "engine/engine.h"

#include "engine/engine_view_controller.h"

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

} // namespace engine
