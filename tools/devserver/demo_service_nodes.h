#pragma once

#include "devserver/json_reader.h"

#include <httplib.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace devserver {

class Server;

// The node list of "cmd=nodev2" ("token", "utype", "country_code"): free
// nodes for everyone, regular ones from the regular type up, vip ones for
// vip users, and for administrators ("-admin") a disabled node as well.
// A country code of "cn" adds a Hong Kong node to the free list.
JsonValue demoNodeList(const httplib::Request &req);

// The demo nodes as (id, host), for status services that answer for them.
std::vector<std::pair<std::string, std::string>> demoNodeHosts();
// Node id -> port of its status service on 127.0.0.1; the list then points
// the nodes there. Without it they name documentation addresses no one
// answers on. Call before the server starts.
void setDemoStatusPorts(std::map<std::string, int> ports);

// "GET /api/all/node_region" (names per "lang", en or zh_hans) and
// "GET /api/all/node_region/miscellaneous" (weights and extras); both report
// since as the regions' last-modified time.
void addDemoNodeRoutes(Server &server, long long since);

} // namespace devserver
