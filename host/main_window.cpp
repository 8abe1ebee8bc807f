/*
 * Fills the window when it wakes: creates the engine controller, registers the generated plugins
 * on it, then adds the tunnel channel's delegate with its own helper link.
 */
#include "main_window.h"

#include "engine/engine_view_controller.h"
#include "generated_plugin_registrant.h"
#include "vek_xpc.h"
#include "vpn_constants.h"
#include "vpn_plugin.h"

void MainWindow::awakeFromNib()
{
    auto *controller = new engine::EngineViewController(this);
    // Taken before the content changes and set again afterwards, so the window keeps its frame.
    const QRect frame = geometry();
    // The colour of the app's pages, so the launch screen follows without a flash.
    controller->setLaunchBackground(Qt::white);
    setContentViewController(controller);
    setFrame(frame, true);

    registerGeneratedPlugins(controller, this);

    engine::PluginRegistrar *registrar = controller->registrarForPlugin(vpn::channelName);
    engine::MethodChannel channel(vpn::channelName, registrar->messenger());
    registrar->addMethodCallDelegate(std::make_shared<VPNPlugin>(std::make_shared<VEKXPC>()), channel);

    engine::Window::awakeFromNib();
}
