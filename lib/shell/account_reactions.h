#pragma once

namespace zatra {

class AccountService;

// What the shell does when the account side announces a change: the menus
// follow the user type, and the update check that an account deletion held
// back runs once the user is home. Connected once, by whoever makes the
// service, before its stored user loads.
void followAccountInShell(AccountService &account);

} // namespace zatra
