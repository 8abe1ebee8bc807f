#pragma once

namespace devserver {

class Server;

// The demo service's content for ./run.sh: the configuration answer of
// "GET /light/dispatch/v2" (cmd=const) and the server translations of
// "GET /api/all/translation" (per "lang", en or zh_hans). Must be called
// before the server starts.
void addDemoRoutes(Server &server);

} // namespace devserver
