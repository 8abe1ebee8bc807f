#pragma once

#include "engine/window.h"

// The app's one window; hosts the engine and wires the tunnel channel.
class MainWindow : public engine::Window {
    Q_OBJECT
public:
    using engine::Window::Window;
    void awakeFromNib() override;
};
