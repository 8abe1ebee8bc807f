#include "connection/connection_page_arguments.h"

#include "connection/home_page.h"
#include "ui/page_registry.h"
#include "ui/route_names.h"

#include <variant>

namespace zatra {

// The nodes page registers here when it lands.
void registerConnectionPages()
{
    registerPageBuilder<std::monostate>(page_names::homePage, [](const std::monostate &, QWidget *) { return new HomePage; });
}

} // namespace zatra
