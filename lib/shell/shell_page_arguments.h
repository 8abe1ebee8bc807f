#pragma once

#include "engine/completer.h"

#include <QString>

#include <optional>

namespace zatra {

struct FaqArguments {
    std::optional<QString> title;
    bool contain = false;
};

struct AboutArguments {
    // The about page's logo, still being resolved.
    engine::Completer<QString> logo;
};

// Registers the shell folder's pages with the page registry.
void registerShellPages();

} // namespace zatra
