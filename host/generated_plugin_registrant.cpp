#include "generated_plugin_registrant.h"

#include "applinks/app_links.h"
#include "deviceinfo/device_info.h"
#include "engine/engine_view_controller.h"
#include "engine/plugin_keys.h"
#include "engine/stand_in_plugin.h"
#include "tray/tray_icon.h"
#include "windowing/window_manager.h"

void registerGeneratedPlugins(engine::EngineViewController *controller, QWidget *window)
{
    namespace keys = engine::plugin_keys;
    auto standIn = [controller](const QString &key) {
        engine::StandInPlugin::registerWith(controller->registrarForPlugin(key), controller);
    };

    // The shared AppLinks object is published by address, so nothing is created here. The other
    // published objects are made on the spot and take the controller as a constructor argument.
    controller->registrarForPlugin(keys::appLinks)->publish(&platform::AppLinks::shared());
    controller->registrarForPlugin(keys::deviceInfo)->publish(new platform::DeviceInfo(controller));
    standIn(keys::analytics);
    standIn(keys::analyticsCore);
    standIn(keys::pushMessaging);
    standIn(keys::localNotifications);
    standIn(keys::secureStorage);
    standIn(keys::packageInfo);
    standIn(keys::pathProvider);
    standIn(keys::screenInfo);
    standIn(keys::share);
    standIn(keys::preferences);
    standIn(keys::sqlite);
    controller->registrarForPlugin(keys::tray)->publish(new platform::TrayIcon(controller));
    standIn(keys::urlLauncher);
    controller->registrarForPlugin(keys::windowManager)->publish(new platform::WindowManager(window, controller));
    standIn(keys::windowSize);
}
