#include "account/account_page_arguments.h"

namespace zatra {

// The sign-in, account, devices and rewards pages register here as they land.
void registerAccountPages() {}

} // namespace zatra
