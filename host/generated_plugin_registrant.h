#pragma once

class QWidget;

namespace engine {
class EngineViewController;
}

// Registers every platform plugin the app uses, in a fixed order.
void registerGeneratedPlugins(engine::EngineViewController *controller, QWidget *window);
