#pragma once

#include "engine/engine_view_controller.h"
#include "engine/method_channel.h"
#include "engine/plugin_registry.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace engine {

// The one engine of the process: the messenger, the plugin registry and the
// host view the app's root view goes into. Shared by the host and the app.
class Engine : public QObject {
    Q_OBJECT
public:
    static Engine &instance();

    BinaryMessenger *messenger() { return &m_messenger; }
    PluginRegistry &registry() { return m_registry; }

    // The app's root view; hosted by the view controller when there is one.
    void setRootView(QWidget *view);
    QWidget *rootView() const { return m_rootView; }

    void attachViewController(EngineViewController *controller);
    EngineViewController *viewController() const { return m_controller; }

    // Ends the process's event loop with the code.
    void exit(int code);

    // The app has put up its first usable page; firstPageShown follows once
    // the root view has been on screen with it. Later reports are ignored.
    void reportFirstPage();

Q_SIGNALS:
    void rootViewChanged(QWidget *view);
    void firstPageShown();

private:
    Engine();

    BinaryMessenger m_messenger;
    PluginRegistry m_registry;
    QPointer<QWidget> m_rootView;
    QPointer<EngineViewController> m_controller;
    bool m_firstPageReported = false;
};

} // namespace engine
