#pragma once

#include <QString>

#include <optional>

namespace zatra {

struct NodesArguments {
    std::optional<QString> type;
    int tab = 0; // 1 regular, 2 vip, else 0
};

// Registers the connection folder's pages with the page registry.
void registerConnectionPages();

} // namespace zatra
