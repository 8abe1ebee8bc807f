#pragma once

#include <memory>

namespace devserver {

class DemoAccounts;
class Server;

// The demo accounts' plan switch ("GET /api/app/user_plan/switch") and
// account deletion ("GET /api/app/user/delete"); see DemoAccounts.
void addDemoAccountChangeRoutes(Server &server, const std::shared_ptr<DemoAccounts> &accounts);

} // namespace devserver
