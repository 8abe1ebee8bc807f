/*
 * Sells a point plan to the account behind a device token: looks up the account and the plan,
 * compares score and price, then books the purchase. Each refusal returns before anything is
 * changed, so a failed exchange leaves the account as it was.
 */
#include "devserver/demo_service_accounts.h"
#include "devserver/demo_service_json.h"
#include "devserver/demo_service_points.h"

#include <chrono>

namespace devserver {

using namespace demo;

// The points exchange of the demo accounts, beside the plans it sells.
JsonValue DemoAccounts::exchangeAnswer(const httplib::Request &req)
{
    // Held to the end, so that two exchanges at once cannot both spend the same points.
    const std::lock_guard<std::mutex> lock(m_mutex);
    Device device;
    Account *account = accountOf(req.has_param("token") ? req.get_param_value("token") : std::string(), &device);
    if (!account) return object({{"status", text("fail")}, {"reason", text("invalid token")}});
    const std::optional<DemoPointPlan> plan = demoPointPlan(req.has_param("pid") ? req.get_param_value("pid") : std::string());
    if (!plan) return object({{"status", text("fail")}, {"reason", text("not found plan")}});
    if (account->score < plan->points) return object({{"status", text("fail")}, {"reason", text("not enough score")}});
    account->score -= plan->points;
    account->endDays += plan->days;
    const int exchanges = int(account->periods.size()) + 1;
    // The oid counts the account's periods: with three listed, the new one ends in "-4". The type
    // is set outright because a price of 0 would otherwise make it "free".
    Period bought{"x" + account->uid + "-" + std::to_string(exchanges),
                  "enable",
                  plan->nameEn,
                  plan->nameCn,
                  0,
                  0,
                  account->endDays,
                  3,
                  "vip",
                  std::chrono::system_clock::now()};
    account->periods.push_back(bought);
    return object({{"status", text("ok")}});
}

} // namespace devserver
