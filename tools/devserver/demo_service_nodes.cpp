/*
 * Answers the node list and the region routes from fixed demo data. demoNodeList reads the user
 * type, country and token from the request and gathers named groups of nodes, each built by node.
 * That function consults the table of status ports, which setDemoStatusPorts replaces as a whole
 * and nothing here locks, so it has to be filled before requests arrive. Region keys such as
 * "us_1" tie the nodes to the names and weights of the two region routes.
 */
#include "devserver/demo_service_nodes.h"

#include "devserver/demo_service_json.h"
#include "devserver/dev_server.h"

#include <string>
#include <utility>
#include <vector>

namespace devserver {
namespace {

using namespace demo;

constexpr const char *jsonType = "application/json; charset=utf-8";

// Created on first use, and handed out by reference so that the setter and the lookups work on the
// same map.
std::map<std::string, int> &statusPorts()
{
    static std::map<std::string, int> ports;
    return ports;
}

std::string hostOf(const std::string &id) { return "n" + id + ".nodes.zatra.example"; }

// statusOf: the node whose server this one is (the new users' pool shares the free servers).
JsonValue node(const std::string &id, const std::string &region, const std::string &ip, bool disabled = false,
               const std::string &statusOf = {})
{
    // Host and port follow the server, while id and name stay the node's own: node 401 with
    // statusOf "101" is listed as 401 but has the host of 101 and its status port.
    const std::string server = statusOf.empty() ? id : statusOf;
    // Uses find because indexing the map would insert missing ids, which would turn a plain read
    // into a write shared between threads.
    const auto status = statusPorts().find(server);
    const bool local = status != statusPorts().end();
    return object({
        {"id", number(std::stoll(id))},
        {"name", text("Demo " + region + " " + id)},
        {"host", text(hostOf(server))},
        {"ip", text(local ? "127.0.0.1" : ip)},
        {"port", number(local ? status->second : 443)},
        {"region", text(region)},
        {"provider", text("demo")},
        {"max_online", number(500)},
        {"ipv6_enable", text("false")},
        {"disable", boolean(disabled)},
    });
}

// A missing parameter and an empty one look the same to the callers.
std::string param(const httplib::Request &req, const char *name) { return req.has_param(name) ? req.get_param_value(name) : std::string(); }

// The names of the demo regions in the two languages the service speaks.
Members regionNames(const std::string &lang)
{
    // "us" names the group of us_1 and us_2.
    if (lang == "zh_hans")
        return {{"us", text("美国")}, {"us_1", text("美国")}, {"us_2", text("美国西部")}, {"jp", text("日本")},
                {"de", text("德国")}, {"sg", text("新加坡")}, {"hk", text("香港")}};
    return {{"us", text("United States")}, {"us_1", text("United States")}, {"us_2", text("United States West")},
            {"jp", text("Japan")},         {"de", text("Germany")},         {"sg", text("Singapore")},
            {"hk", text("Hong Kong")}};
}

void answer(httplib::Response &res, const JsonValue &body) { res.set_content(compactJson(body), jsonType); }

} // namespace

std::vector<std::pair<std::string, std::string>> demoNodeHosts()
{
    std::vector<std::pair<std::string, std::string>> hosts;
    // Nodes 401 to 403 are left out because they are listed under the hosts of 101, 104 and 102.
    // An id added to the node list with a server of its own belongs here too.
    for (const char *id : {"101", "102", "103", "104", "201", "202", "301", "302", "303"}) hosts.emplace_back(id, hostOf(id));
    return hosts;
}

void setDemoStatusPorts(std::map<std::string, int> ports) { statusPorts() = std::move(ports); }

JsonValue demoNodeList(const httplib::Request &req)
{
    std::string type = param(req, "utype");
    const std::string adminSuffix = "-admin";
    // The size must exceed the suffix's, so a bare "-admin" does not count, and the subtraction
    // cannot wrap around for short types. "regular-admin" does count and becomes "regular" below.
    const bool admin =
        type.size() > adminSuffix.size() && type.compare(type.size() - adminSuffix.size(), adminSuffix.size(), adminSuffix) == 0;
    if (admin) type.resize(type.size() - adminSuffix.size());
    // The types are nested: an administrator is treated as vip whatever the type before the
    // suffix, and vip includes regular. An unknown or missing type gets the free nodes.
    const bool vip = type == "vip" || admin;
    const bool regular = vip || type == "regular";

    std::vector<JsonValue> free = {node("101", "us_1", "198.51.100.11"), node("102", "jp", "198.51.100.12"),
                                   node("104", "us_2", "198.51.100.14")};
    if (param(req, "country_code") == "cn") free.push_back(node("103", "hk", "198.51.100.13"));
    // Members is a vector of pairs, so the groups keep the order in which they are added, with the
    // new users' group ahead of the free one.
    Members lists;
    // The account that signed up just now gets the new users' locations too.
    if (param(req, "token") == "demo-new-user")
        lists.push_back(
            {"free_signup", list({node("401", "us_1", "198.51.100.11", false, "101"), node("402", "us_2", "198.51.100.14", false, "104"),
                                  node("403", "jp", "198.51.100.12", false, "102")})});
    lists.push_back({"free", list(std::move(free))});
    if (regular) lists.push_back({"regular", list({node("201", "us_1", "198.51.100.21"), node("202", "de", "198.51.100.22")})});
    if (vip) {
        // The second node carries an IPv6 address, so the list covers both address forms.
        std::vector<JsonValue> vipNodes = {node("301", "sg", "198.51.100.31"), node("302", "us_1", "2001:db8::302")};
        // The one disabled node of the list, shown to administrators alone.
        if (admin) vipNodes.push_back(node("303", "sg", "198.51.100.33", true));
        lists.push_back({"vip", list(std::move(vipNodes))});
    }
    return object({{"status", text("ok")}, {"node", object(std::move(lists))}});
}

void addDemoNodeRoutes(Server &server, long long since)
{
    server.addRoute("GET", "/api/all/node_region", [since](const httplib::Request &req, httplib::Response &res) {
        // English is the default, and regionNames also falls back to it for a language it does not
        // know.
        const std::string lang = req.has_param("lang") ? req.get_param_value("lang") : "en";
        answer(res, object({{"data", object(regionNames(lang))}, {"last_modified", object({{"node_regions", number(since)}})}}));
    });
    // The keys are the regions that nodes use; the group "us" has a name but no weight here. Both
    // routes send the same since value.
    server.addRoute("GET", "/api/all/node_region/miscellaneous", [since](const httplib::Request &, httplib::Response &res) {
        const auto extra = [](long long weight, const char *tag) { return object({{"weight", number(weight)}, {"tag", text(tag)}}); };
        answer(res, object({{"data", object({{"us_1", extra(90, "fast")},
                                             {"us_2", extra(85, "")},
                                             {"sg", extra(80, "")},
                                             {"jp", extra(70, "")},
                                             {"de", extra(60, "")},
                                             {"hk", extra(50, "")}})},
                            {"last_modified", object({{"node_regions", number(since)}})}}));
    });
}

} // namespace devserver
