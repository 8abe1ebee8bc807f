#include "app/app_links.h"

namespace zatra {

// Nothing to subscribe to until app links are followed; the launch link is read by the app root.
void setUpAppLinks() {}

} // namespace zatra
