/*
 * Ties two page names to the functions that build their widgets: the home page takes no arguments,
 * hence std::monostate, while the nodes page is handed its NodesArguments.
 */
#include "connection/connection_page_arguments.h"

#include "connection/home_page.h"
#include "connection/nodes_page.h"
#include "routes/route_names.h"
#include "ui/page_registry.h"

#include <variant>

namespace zatra {

void registerConnectionPages()
{
    registerPageBuilder<std::monostate>(page_names::homePage, [](const std::monostate &, QWidget *) { return new HomePage; });
    registerPageBuilder<NodesArguments>(page_names::nodesPage,
                                        [](const NodesArguments &arguments, QWidget *) { return new NodesPage(arguments); });
}

} // namespace zatra
