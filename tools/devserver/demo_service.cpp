/*
 * Answers the app's configuration, translation, account and content requests. addDemoRoutes
 * creates one DemoAccounts and shares it with the account handlers, so a change made through one
 * path shows in the others. Requests to /light/dispatch/v2 are picked by their "cmd" from a table
 * built once, while the other paths get handlers here or from the helper functions addDemoRoutes
 * calls. The answers made here are JsonValue trees written as compact JSON. One timestamp taken at
 * registration stands for the content's modification time.
 */
#include "devserver/demo_service.h"

#include "devserver/demo_service_account_changes.h"
#include "devserver/demo_service_accounts.h"
#include "devserver/demo_service_content.h"
#include "devserver/demo_service_json.h"
#include "devserver/demo_service_nodes.h"
#include "devserver/demo_service_points.h"
#include "devserver/dev_server.h"
#include "devserver/json_reader.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace devserver {
namespace {

using namespace demo;

constexpr const char *jsonType = "application/json; charset=utf-8";
// Some settings splice this address in here, while others carry the literal placeholder
// {{officialWeb}}, which this code sends unexpanded.
constexpr const char *officialWeb = "https://www.zatra.example";
// The fallback for a missing or unreadable app version. It also goes into the review switch and
// the bug report entry's "min_version", so a change here moves all of these together.
constexpr const char *demoVersion = "1.0.0";

// The service sends structured settings (switches, menus) as JSON text.
JsonValue jsonText(const JsonValue &value) { return text(compactJson(value)); }

JsonValue menuEntry(Members members) { return object(std::move(members)); }

// Matches this one spelling exactly. Any other language, including other Chinese codes, gets the
// English texts of remoteSettings and updateInfo.
bool chinese(const std::string &lang) { return lang == "zh_hans"; }

// The https base address the request reached, for "hub_domains"; empty over
// plain HTTP or when the Host header is not a plain host and port.
std::string ownHttpsBase(const httplib::Request &req)
{
    if (!req.ssl) return {};
    const std::string host = req.get_header_value("Host");
    if (host.empty() || host.size() > 255) return {};
    for (const char c : host) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':'
                             || c == '[' || c == ']';
        if (!allowed) return {};
    }
    return "https://" + host;
}

// Builds the "kv" part of the configuration answer. Most entries are fixed; "lang" picks between
// the Chinese and English notices, and the connection decides whether "hub_domains" is present.
JsonValue remoteSettings(const httplib::Request &req)
{
    const std::string lang = req.has_param("lang") ? req.get_param_value("lang") : "en";
    const bool zh = chinese(lang);

    // Each value is a JSON text, numbers and switches included: the update interval is "15", not
    // 15. Lists and objects go through jsonText, so a menu arrives as a string holding JSON, which
    // the receiver has to parse a second time. Keep that form when adding a structured setting.
    Members kv{
        // Off: the demo shows the ordinary app, not the review build.
        {"app_review_switch", jsonText(object({{"status", text("false")}, {"macos", text("all")}, {"zatra_501", text(demoVersion)}}))},
        {"acc_deletion_status", jsonText(object({{"status", text("true")}, {"macos", text("all")}}))},
        {"guest_mode_status", text("on")},
        {"checkin_status", text("on")},
        {"config_update_interval", text("15")},
        {"domain_check_period", text("2")},
        {"official_web_domain", text(officialWeb)},
        {"computer_refer_mobile", text(std::string(officialWeb) + "/mobile")},
        {"update_all_channel", text("check")},
        {"default_routing_mode", text("global")},
        {"tls_mode", text("1")},
        {"split_tunnel_rules", jsonText(object({{"direct", list({text("geosite:private"), text("geoip:private"), text("192.168.0.0/16")})},
                                                {"proxy", list({text("geosite:geolocation-!cn")})}}))},
        {"html_check_regex", text("</?(p|br|b|i|u|a|em|strong|span|div|ul|ol|li|h[1-6])\\b[^>]*>")},
        {"invalid_input_regex", text("[#&;<>]")},
        {"faq_link", text("{{officialWeb}}/{{lang}}/faq")},
        {"top_sites", text("{{officialWeb}}/{{lang}}/sites")},
        {"top_sites_precache_images", text("4")},
        {"contact_website", text("{{officialWeb}}/?lang={{lang}}&source={{source}}")},
        {"live_chat_link", text("{{officialWeb}}/chat?lang={{lang}}")},
        {"feature_request_link", text("{{officialWeb}}/feedback?lang={{lang}}&version={{version}}")},
        {"bug_report_link", text("mailto:support@zatra.example?subject=Zatra%20{{version}}%20({{platform}})")},
        {"contact_telegram", text("https://telegram.zatra.example/zatra")},
        {"menu_region_margin", text("16")},
        {"menu_vertical_padding", text("6")},
        // Target tags: the platform, the user kinds and the review build.
        {"home_appbar_action_menus", jsonText(list({
                                         menuEntry({{"route", text("topSites")}, {"include", list({text("loggedin"), text("guest")})}}),
                                         menuEntry({{"route", text("share")}, {"include", text("loggedin")}}),
                                         menuEntry({{"route", text("faq")}, {"exclude", text("appreview")}}),
                                     }))},
        {"menu_regions",
         jsonText(list({
             list({menuEntry({{"route", text("account")}, {"include", text("loggedin")}}),
                   menuEntry({{"route", text("login")}, {"include", text("loggedout")}}), menuEntry({{"route", text("nodes")}}),
                   menuEntry({{"route", text("topSites")}}), menuEntry({{"route", text("refer")}})}),
             list({menuEntry({{"route", text("setting")}}), menuEntry({{"route", text("languages")}}),
                   menuEntry({{"route", text("faq")}, {"include", text("macos")}}), menuEntry({{"route", text("contact")}}),
                   menuEntry({{"route", text("about")}})}),
         }))},
        {"contact_menus", jsonText(list({
                              menuEntry({{"route", text("liveChat")}}),
                              menuEntry({{"route", text("website")}}),
                              menuEntry({{"route", text("telegram")}, {"exclude", text("appreview")}}),
                              menuEntry({{"route", text("bugReport")}, {"min_version", text(demoVersion)}}),
                              menuEntry({{"route", text("notice")}}),
                              menuEntry({{"route", text("backupDomain")}}),
                          }))},
        // The home notice links to the official web; the second notice shows only in the notices dialog.
        {"home_popup",
         text(zh ? "欢迎使用 Zatra！选择一个线路，一键连接。" : "Welcome to Zatra! Pick a location and connect with one click.")},
        {"home_popup_link", text(officialWeb)},
        {"shop_popup", text(zh ? "邀请好友，双方都可获得免费时长。" : "Invite a friend and you both get free time.")},
        {"home_notice_bar_link", text(std::string(officialWeb) + "/news")},
        {"nodes_notice_bar",
         text(zh ? "新线路：美国西部已上线，新用户可免费试用。" : "New: United States West is live, and new users can try it for free.")},
        {"nodes_notice_bar_link", text(std::string(officialWeb) + "/news/locations")},
        {"backup_domain", text("https://mirror.zatra.example")},
        {"referral_link", text(std::string(officialWeb) + "/invite")},
        // One shown once, soon after a launch, opening the FAQ; one a minute after every launch.
        {"notification_list", jsonText(list({
                                  object({{"id", text("demo-welcome")},
                                          {"title", text(zh ? "欢迎使用 Zatra" : "Welcome to Zatra")},
                                          {"payload", text(zh ? "有疑问？常见问题为您解答。" : "Questions? The FAQ has the answers.")},
                                          {"url", text("#faq")}}),
                                  object({{"id", text("demo-reminder")},
                                          {"title", text(zh ? "Zatra 在这里" : "Zatra is here")},
                                          {"payload", text(zh ? "一键连接，安全上网。" : "One click connects you.")},
                                          {"delay_time", text("1")},
                                          {"delay_unit", text("minute")}}),
                              }))},
        // "\n" as the two characters and "&nbsp;", as the service writes them.
        {"register_success_msg",
         text(zh ? "欢迎使用 Zatra 加速器！\\n您的账号已经可以使用。" : "Welcome to Zatra!\\nYour account is ready to use.")},
        {"checkin_success_msg",
         text(zh ? "签到成功！&nbsp;已为您增加 1 天使用时长。" : "Checked in!&nbsp;One more day has been added to your plan.")},
    };
    // Over plain HTTP, or with an unusable Host header, the key is left out altogether rather than
    // sent as an empty text.
    const std::string hub = ownHttpsBase(req);
    if (!hub.empty()) kv.emplace_back("hub_domains", text(hub));
    return object(std::move(kv));
}

// The version the app sent when it reads as one, so the demo never offers an update.
std::string appVersionOf(const httplib::Request &req)
{
    if (!req.has_param("version")) return demoVersion;
    const std::string version = req.get_param_value("version");
    // Accepts up to 32 characters of digits, dots and plus signs. "1.4.2+7" is echoed back as it
    // came, while "1.4.2-beta" contains letters and a hyphen and so becomes "1.0.0".
    const bool readable = version.size() <= 32 && version.find_first_not_of("0123456789.+") == std::string::npos;
    return readable ? version : demoVersion;
}

// The offered version is the one the request named, via appVersionOf, so it differs per request
// while the other fields are fixed apart from the language of the message.
JsonValue updateInfo(const httplib::Request &req, const std::string &lang)
{
    return object({
        {"version", text(appVersionOf(req))},
        {"force_version", text("0.0.0")},
        {"message", text(chinese(lang) ? "性能改进与问题修复。" : "Performance improvements and fixes.")},
        {"url", text(std::string(officialWeb) + "/download/macos/manifest.json")},
    });
}

// Asset texts the server replaces, so its overlay shows in the app.
Members serverTexts(const std::string &lang)
{
    if (lang == "en") return {{"popup_dismiss", text("Got it")}, {"return_home", text("Take me home")}};
    if (lang == "zh_hans") return {{"popup_dismiss", text("知道了")}, {"return_home", text("带我回首页")}};
    return {}; // no texts of our own for other languages
}

// Leaves the HTTP status alone, so a handler that wants something other than the default sets
// res.status itself, as the points history does.
void answer(httplib::Response &res, const JsonValue &body) { res.set_content(compactJson(body), jsonType); }

// The answer to "cmd=const": settings, update information and modification times in one object.
// The same "since" is given for the configuration and the translations, so both count as changed
// together.
JsonValue configAnswer(const httplib::Request &req, long long since)
{
    // remoteSettings works out the language again from the request with the same default of "en".
    // Change both places together, or one answer could mix two languages.
    const std::string lang = req.has_param("lang") ? req.get_param_value("lang") : "en";
    return object({
        {"status", text("ok")},
        {"const", object({{"kv", remoteSettings(req)}, {"update", updateInfo(req, lang)}})},
        {"last_modified", object({{"config", number(since)}, {"translation", number(since)}})},
    });
}

using CommandAnswer = std::function<JsonValue(const httplib::Request &)>;

// The dispatch path's answers by its "cmd"; any other command is refused.
std::map<std::string, CommandAnswer> dispatchCommands(const std::shared_ptr<DemoAccounts> &accounts, long long since)
{
    // Turns a DemoAccounts method into a table entry. The lambda holds the shared pointer by
    // value, so the accounts live as long as any copy of the table, and the method pointer is
    // applied to that one shared object. A method fits only if it takes just the request and
    // returns a JsonValue; those that write the response themselves are routed separately.
    const auto of = [accounts](JsonValue (DemoAccounts::*member)(const httplib::Request &)) {
        return CommandAnswer([accounts, member](const httplib::Request &req) { return ((*accounts).*member)(req); });
    };
    // The keys are the exact "cmd" values. The last three entries need no account: prices depend
    // on "method", the node list on the request, and the configuration on the request and the
    // start time.
    return {
        {"status", of(&DemoAccounts::statusAnswer)},
        {"accesses", of(&DemoAccounts::accessesAnswer)},
        {"catuser", of(&DemoAccounts::accountCheckAnswer)},
        {"signin", of(&DemoAccounts::signInAnswer)},
        {"checkin", of(&DemoAccounts::checkInAnswer)},
        {"signup_verify", of(&DemoAccounts::signUpAnswer)},
        {"change", of(&DemoAccounts::passwordChangeAnswer)},
        {"exchange", of(&DemoAccounts::exchangeAnswer)},
        {"price", [](const httplib::Request &req) { return demoPlanPrices(req.get_param_value("method")); }},
        {"nodev2", [](const httplib::Request &req) { return demoNodeList(req); }},
        {"const", [since](const httplib::Request &req) { return configAnswer(req, since); }},
    };
}

} // namespace

// Builds the shared state first and then registers the handlers, which capture what they need by
// value because the local variables here are gone by the time a request arrives.
void addDemoRoutes(Server &server, DemoContentOptions content)
{
    // Content changes only with a restart, so the app fetches it once per language.
    const long long since =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();

    // There must be just one of these. With a second instance, a token issued by a sign-in on the
    // dispatch path would be unknown to the routes for revocation, points history or plan switch.
    const auto accounts = std::make_shared<DemoAccounts>();
    const std::map<std::string, CommandAnswer> commands = dispatchCommands(accounts, since);
    // The handler keeps its own copy of the table and only reads it, so lookups need no lock. The
    // state behind the entries is guarded inside DemoAccounts.
    server.addRoute("GET", "/light/dispatch/v2", [commands](const httplib::Request &req, httplib::Response &res) {
        // A request without "cmd" looks up an empty string, which is not a key, and is refused
        // like an unknown command.
        const auto command = commands.find(req.get_param_value("cmd"));
        if (command == commands.end()) {
            // The refusal is in the body only; the HTTP status stays as it was, unlike the 401 of
            // the points history.
            answer(res, object({{"status", text("error")}, {"reason", text("unknown command")}}));
            return;
        }
        answer(res, command->second(req));
    });

    server.addRoute("GET", "/api/app/user/token/delete",
                    [accounts](const httplib::Request &req, httplib::Response &res) { accounts->answerTokenDelete(req, res); });

    server.addRoute("GET", "/api/app/user/points_history", [accounts](const httplib::Request &req, httplib::Response &res) {
        std::string uid;
        bool named = false;
        // ownerOf takes the accounts' lock only for its own run and copies out the uid, so the
        // history is built without holding it. Both outputs are meaningful only when it returns
        // true.
        if (accounts->ownerOf(req.get_param_value("token"), &uid, &named)) {
            answer(res, demoPointsHistory(uid, named));
            return;
        }
        res.status = 401;
        answer(res, object({{"message", text("invalid token")}, {"reason", text("invalid token")}}));
    });

    // The two verification paths share one method and differ in the purpose they pass:
    // registration needs a name not yet in use, a new password needs one that exists.
    server.addRoute("GET", "/light/email/verifywithapp/v2", [accounts](const httplib::Request &req, httplib::Response &res) {
        answer(res, accounts->verificationAnswer(req, DemoAccounts::CodeFor::registration));
    });
    server.addRoute("GET", "/light/email/verifywithappchange/v2", [accounts](const httplib::Request &req, httplib::Response &res) {
        answer(res, accounts->verificationAnswer(req, DemoAccounts::CodeFor::newPassword));
    });

    // These helpers add further routes to the same server. The first receives the shared accounts
    // and the second the same timestamp as the configuration answer, so their state and times
    // agree with the handlers here.
    addDemoAccountChangeRoutes(server, accounts);
    addDemoNodeRoutes(server, since);
    addDemoContentRoutes(server, content);

    // The guest account; the app sends it with the core's own "sign" and no signature of its own.
    server.allowUnsigned("^/api/v3/guest/get$");
    // The request is not read: each caller gets the same guest account, picked by guestAnswer.
    server.addRoute("POST", "/api/v3/guest/get",
                    [accounts](const httplib::Request &, httplib::Response &res) { answer(res, accounts->guestAnswer()); });

    // The installation registration of every launch; the demo keeps nothing of it.
    server.addRoute("POST", "/api/v2/device/register", [](const httplib::Request &, httplib::Response &res) {
        answer(res, object({{"status", text("ok")}}));
    });

    // Overrides for the app's own texts in the requested language, "en" if none is named. A
    // language without overrides gets an empty "data" object, not an error.
    server.addRoute("GET", "/api/all/translation", [](const httplib::Request &req, httplib::Response &res) {
        const std::string lang = req.has_param("lang") ? req.get_param_value("lang") : "en";
        answer(res, object({{"data", object(serverTexts(lang))}}));
    });
}

} // namespace devserver
