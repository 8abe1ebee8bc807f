/*
 * Lets a demo account switch its current plan period or delete itself. Both methods belong to
 * DemoAccounts and hold its mutex from the token lookup to the finished answer, because accountOf
 * returns a pointer into the shared account list. The routes only pass requests on to them.
 */
#include "devserver/demo_service_account_changes.h"

#include "devserver/demo_service_accounts.h"
#include "devserver/demo_service_json.h"
#include "devserver/dev_server.h"

#include <algorithm>
#include <chrono>

namespace devserver {
namespace {

using namespace demo;

constexpr const char *jsonType = "application/json; charset=utf-8";

std::string param(const httplib::Request &req, const char *name) { return req.has_param(name) ? req.get_param_value(name) : std::string(); }

JsonValue refusal(const char *reason) { return object({{"status", text("fail")}, {"reason", text(reason)}}); }

} // namespace

JsonValue DemoAccounts::planSwitchAnswer(const httplib::Request &req)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    Device device;
    Account *account = accountOf(param(req, "token"), &device);
    if (!account) return refusal("invalid token");
    const std::string oid = param(req, "oid");
    // Only the account's own enabled periods qualify. For account 10001, "p10001-next" can be
    // chosen, but "p10001-old" is disabled and gives "not found".
    const auto period = std::find_if(account->periods.begin(), account->periods.end(),
                                     [&oid](const Period &each) { return each.oid == oid && each.state == "enable"; });
    if (oid.empty() || period == account->periods.end()) return refusal("not found");
    // Both fields move together, since the status reports them side by side: switching 10001 to
    // "p10001-next" takes its end from 30 to 60 days ahead.
    account->currentOid = oid;
    account->endDays = period->endDays;
    return object({{"data", statusOf(*account, device, true)}});
}

void DemoAccounts::answerAccountDelete(const httplib::Request &req, httplib::Response &res)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    Device device;
    const Account *account = accountOf(param(req, "token"), &device);
    // The token must belong to the very account named by "uid"; a mismatch is answered like an
    // unknown token.
    if (!account || account->uid != param(req, "uid")) {
        res.status = 401;
        res.set_content(compactJson(object({{"message", text("invalid token")}, {"reason", text("invalid token")}})), jsonType);
        return;
    }
    // A copy is needed because erase_if moves accounts within the list while it compares, which
    // would change a uid read through the pointer.
    const std::string uid = account->uid;
    std::erase_if(m_accounts, [&uid](const Account &each) { return each.uid == uid; });
    res.set_content(compactJson(object({{"status", text("ok")}})), jsonType);
}

void addDemoAccountChangeRoutes(Server &server, const std::shared_ptr<DemoAccounts> &accounts)
{
    server.addRoute("GET", "/api/app/user_plan/switch", [accounts](const httplib::Request &req, httplib::Response &res) {
        res.set_content(compactJson(accounts->planSwitchAnswer(req)), jsonType);
    });
    server.addRoute("GET", "/api/app/user/delete",
                    [accounts](const httplib::Request &req, httplib::Response &res) { accounts->answerAccountDelete(req, res); });
}

} // namespace devserver
