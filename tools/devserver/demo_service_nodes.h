#pragma once

#include "devserver/json_reader.h"

#include <httplib.h>

namespace devserver {

class Server;

// The node list of "cmd=nodev2" ("token", "utype", "country_code"): free
// nodes for everyone, regular ones from the regular type up, vip ones for
// vip users, and for administrators ("-admin") a disabled node as well.
// A country code of "cn" adds a Hong Kong node to the free list.
JsonValue demoNodeList(const httplib::Request &req);

// "GET /api/all/node_region" (names per "lang", en or zh_hans) and
// "GET /api/all/node_region/miscellaneous" (weights and extras); both report
// since as the regions' last-modified time.
void addDemoNodeRoutes(Server &server, long long since);

} // namespace devserver
