#pragma once

namespace zatra {

class AccountService;

// What the tunnel and the nodes do when the account side announces a change
// (AccountService's signals): the tunnel goes off with a used-up plan, a
// sign-out or a deletion; a new user re-tests the selected node; the node
// list loads again after a sign-in; a guest gets a free node. Connected once,
// by whoever makes the service, before its stored user loads.
void followAccountInConnection(AccountService &account);

} // namespace zatra
