/*
 * Follows the application's state and hands its changes on as the app's own lifecycle states. The
 * shared instance reads the state once when it is made, then QGuiApplication's signal feeds
 * applyState. That drops repeats, swallows the first activation and emits the rest.
 */
#include "ui/app_lifecycle.h"

#include <QGuiApplication>

namespace zatra {
namespace {

AppLifecycleState lifecycleStateOf(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive: return AppLifecycleState::resumed;
    case Qt::ApplicationInactive: return AppLifecycleState::inactive;
    case Qt::ApplicationHidden: return AppLifecycleState::hidden;
    case Qt::ApplicationSuspended: return AppLifecycleState::paused;
    }
    return AppLifecycleState::inactive;
}

} // namespace

AppLifecycle &AppLifecycle::instance()
{
    // Lives until the process ends.
    static AppLifecycle *lifecycle = [] {
        auto *made = new AppLifecycle(QGuiApplication::applicationState());
        // The instance is made only once, so its first use must come after the QGuiApplication
        // exists; without one, nothing is ever connected.
        if (qApp) connect(qApp, &QGuiApplication::applicationStateChanged, made, &AppLifecycle::applyState);
        return made;
    }();
    return *lifecycle;
}

AppLifecycle::AppLifecycle(Qt::ApplicationState initial, QObject *parent)
    : QObject(parent), m_state(initial), m_started(initial == Qt::ApplicationActive)
{}

void AppLifecycle::applyState(Qt::ApplicationState state)
{
    if (state == m_state) return;
    // Stored before the start-up return, so the next change is compared with the real state.
    // Starting inactive, the run active, inactive, active emits only inactive and resumed.
    m_state = state;
    if (state == Qt::ApplicationActive && !m_started) {
        m_started = true;
        return;
    }
    Q_EMIT stateChanged(lifecycleStateOf(state));
}

} // namespace zatra
