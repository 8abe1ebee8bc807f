#include "account/account_page_arguments.h"

#include "account/account_entry_page.h"
#include "ui/page_registry.h"
#include "ui/route_names.h"

namespace zatra {

// The sign-in, account, devices and rewards pages register here as they land.
void registerAccountPages()
{
    registerPageBuilder<AccountEntryArguments>(
        page_names::accountEntryPage, [](const AccountEntryArguments &arguments, QWidget *) { return new AccountEntryPage(arguments); });
}

} // namespace zatra
