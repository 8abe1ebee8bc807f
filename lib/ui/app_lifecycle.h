#pragma once

#include <QObject>

namespace zatra {

// The app's lifecycle states as pages hear them: resumed is active in the
// foreground; inactive has lost the focus; hidden and paused are out of
// sight or suspended.
enum class AppLifecycleState { resumed, inactive, hidden, paused };

// Hands on the changes of the application's state, without the activation
// that ends start-up: the desktop reports the app active as soon as its window
// first has the focus, and that is a start, not a return. Main thread.
class AppLifecycle : public QObject {
    Q_OBJECT
public:
    // The app's one lifecycle, following QGuiApplication from its first use.
    static AppLifecycle &instance();

    // Starts from the state given; an active start counts as already started.
    explicit AppLifecycle(Qt::ApplicationState initial, QObject *parent = nullptr);

    // A change of the application's state; the same state again changes nothing.
    void applyState(Qt::ApplicationState state);

Q_SIGNALS:
    void stateChanged(AppLifecycleState state);

private:
    Qt::ApplicationState m_state;
    bool m_started;
};

} // namespace zatra
