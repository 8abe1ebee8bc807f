#include "shell/shell_page_arguments.h"

namespace zatra {

// The menu, settings, content and about pages register here as they land.
void registerShellPages() {}

} // namespace zatra
