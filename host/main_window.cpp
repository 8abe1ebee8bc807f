#include "main_window.h"

#include "engine/engine_view_controller.h"
#include "generated_plugin_registrant.h"
#include "vpn_plugin.h"

namespace {
const QString vpnChannel = QStringLiteral("com.pelvano.app/vpn");
}

void MainWindow::awakeFromNib()
{
    auto *controller = new engine::EngineViewController(this);
    const QRect frame = geometry();
    setContentViewController(controller);
    setFrame(frame, true);

    registerGeneratedPlugins(controller, this);

    engine::PluginRegistrar *registrar = controller->registrarForPlugin(vpnChannel);
    engine::MethodChannel channel(vpnChannel, registrar->messenger());
    registrar->addMethodCallDelegate(std::make_shared<VPNPlugin>(), channel);

    engine::Window::awakeFromNib();
}
