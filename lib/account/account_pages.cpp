/*
 * Ties account page names to builders that turn a typed argument value into a new page widget. The
 * type given to registerPageBuilder is the one its lambda receives, so it has to match what the
 * page's constructor takes. The builders leave the QWidget they are handed unused and return a
 * page to which they have passed no parent.
 */
#include "account/account_page_arguments.h"

#include "account/account_entry_page.h"
#include "account/account_page.h"
#include "account/devices_page.h"
#include "account/login_page.h"
#include "account/points_history_page.h"
#include "account/referral_page.h"
#include "account/register_page.h"
#include "routes/route_names.h"
#include "ui/page_registry.h"

#include <variant>

namespace zatra {

// The sign-in, account, devices and rewards pages register here as they land.
void registerAccountPages()
{
    registerPageBuilder<AccountEntryArguments>(
        page_names::accountEntryPage, [](const AccountEntryArguments &arguments, QWidget *) { return new AccountEntryPage(arguments); });
    registerPageBuilder<RegisterArguments>(page_names::registerPage,
                                           [](const RegisterArguments &arguments, QWidget *) { return new RegisterPage(arguments); });
    // std::monostate marks a page that takes no arguments: the builder ignores the value and makes
    // the page with its default constructor.
    registerPageBuilder<std::monostate>(page_names::pointsHistoryPage,
                                        [](const std::monostate &, QWidget *) { return new PointsHistoryPage; });
    registerPageBuilder<LoginArguments>(page_names::loginPage,
                                        [](const LoginArguments &arguments, QWidget *) { return new LoginPage(arguments); });
    registerPageBuilder<DevicesArguments>(page_names::devicesPage,
                                          [](const DevicesArguments &arguments, QWidget *) { return new DevicesPage(arguments); });
    registerPageBuilder<std::monostate>(page_names::accountPage, [](const std::monostate &, QWidget *) { return new AccountPage; });
    registerPageBuilder<std::monostate>(page_names::referralPage, [](const std::monostate &, QWidget *) { return new ReferralPage; });
}

} // namespace zatra
