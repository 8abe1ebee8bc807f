/*
 * Builds the demo's canned JSON answers about points from one constant table and a handful of
 * literals. The table feeds both the price list and the lookup by pid, so what a plan is listed
 * for and what it costs when redeemed cannot drift apart. Names and prices are first packed into
 * compact JSON and then embedded as strings, so a client has to parse twice. Nothing here keeps
 * state between calls; only the history's dates change, since they are counted back from now.
 */
#include "devserver/demo_service_points.h"

#include "devserver/demo_service_json.h"

#include <chrono>
#include <vector>

namespace devserver {
namespace {

using namespace demo;

// One row of the table. The strings must be literals or live as long, since only pointers are
// kept.
struct PointPlan {
    const char *pid;
    const char *nameEn;
    const char *nameCn;
    const char *weight; // the service sends some as texts
    long long rmb;
    long long points;
    bool popular;
    bool recommended;
    long long days;
};

// Listed out of order: the app sorts by weight, then rmb and pid descending.
const PointPlan pointPlans[] = {
    {"301", "Weekly VIP", "周会员", "2", 6, 500, false, false, 7},
    {"302", "Monthly VIP", "月度会员", "1", 18, 1500, true, false, 30},
    {"305", "Day pass", "日卡", "1", 18, 200, false, false, 1},
    {"304", "Quarterly VIP", "季度会员", "1", 48, 3800, false, true, 90},
};

JsonValue nameText(const char *en, const char *cn) { return text(compactJson(object({{"en", text(en)}, {"cn", text(cn)}}))); }

JsonValue pointPlanOf(const PointPlan &plan)
{
    // Days become seconds here and in "time" below, so both must change together: 30 days give 30
    // * 86400 = 2592000.
    const JsonValue price = object({{"rmb", number(plan.rmb)},
                                    {"rmb_display", number(plan.rmb)},
                                    {"time_display", number(plan.days * 86400)},
                                    {"points", number(plan.points)},
                                    {"popular", boolean(plan.popular)},
                                    {"recommended", boolean(plan.recommended)}});
    return object({{"id", text(std::string("plan-") + plan.pid)},
                   {"pid", text(plan.pid)},
                   {"type", text("vip")},
                   {"method", text("point")},
                   {"name", nameText(plan.nameEn, plan.nameCn)},
                   {"weight", text(plan.weight)},
                   {"price", text(compactJson(price))},
                   {"time", number(plan.days * 86400)},
                   {"flow", number(0)},
                   {"link", number(3)},
                   {"desc", text("")}});
}

std::string daysAgo(int days) { return serviceDate(std::chrono::system_clock::now() - std::chrono::hours(24) * days); }

JsonValue entry(int days, const char *type, JsonValue desc, long long points)
{
    return object({{"created", text(daysAgo(days))}, {"type", text(type)}, {"desc", std::move(desc)}, {"points", number(points)}});
}

} // namespace

// An unknown method still answers status "ok", just with an empty list.
JsonValue demoPlanPrices(const std::string &method)
{
    std::vector<JsonValue> prices;
    if (method == "point") {
        for (const PointPlan &plan : pointPlans) prices.push_back(pointPlanOf(plan));
        // Paid in money: not offered for points.
        prices.push_back(object({{"id", text("plan-201")},
                                 {"pid", text("201")},
                                 {"method", text("alipay")},
                                 {"name", nameText("Monthly VIP", "月度会员")},
                                 {"weight", number(1)},
                                 {"price", text(compactJson(object({{"rmb", number(18)}})))}}));
    }
    return object({{"status", text("ok")}, {"prices", list(std::move(prices))}});
}

// Searches the table alone, so pid "201", which is listed but paid in money, gives nullopt like an
// unknown pid. "302" gives 1500 points and 30 days.
std::optional<DemoPointPlan> demoPointPlan(const std::string &pid)
{
    for (const PointPlan &plan : pointPlans)
        if (pid == plan.pid) return DemoPointPlan{plan.points, int(plan.days), plan.nameEn, plan.nameCn};
    return std::nullopt;
}

JsonValue demoPointsHistory(const std::string &uid, bool named)
{
    std::vector<JsonValue> entries;
    if (named) {
        const JsonValue friendName = text(compactJson(object({{"name", text("friend-" + uid + "@zatra.example")}})));
        // Unlike a plan's name, the two languages sit one level deeper here, under "name".
        const JsonValue redeemed = text(compactJson(object({{"name", object({{"en", text("Monthly VIP")}, {"cn", text("月度会员")}})}})));
        entries.push_back(entry(40, "referral", friendName, 100));
        // The amount is negative because points were spent; it mirrors the 1500 of plan 302.
        // Entries are not in date order: 40, 2, 12, 25, then 60 days ago.
        entries.push_back(entry(2, "redeem", redeemed, -1500));
        entries.push_back(entry(12, "referee_buy", text("{}"), 300));
        entries.push_back(entry(25, "adjustment", text(""), 50));
        entries.push_back(entry(60, "welcome", text("Welcome bonus"), 1000));
    }
    return object({{"data", object({{"points_histories", list(std::move(entries))}})}});
}

} // namespace devserver
