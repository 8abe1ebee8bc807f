#include "connection/connection_page_arguments.h"

namespace zatra {

// The home and nodes pages register here as they land.
void registerConnectionPages() {}

} // namespace zatra
