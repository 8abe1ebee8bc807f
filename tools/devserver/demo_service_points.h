#pragma once

#include "devserver/json_reader.h"

#include <optional>
#include <string>

namespace devserver {

// The plans the demo offers for points, answering "cmd=price" ("method"):
// for "point" four plans whose weights, amounts and pids exercise the
// catalogue's order, listed out of it, and one plan paid in money; for any
// other method none. The names and price objects are JSON texts, as the
// service sends them; "points" is in tenths.
JsonValue demoPlanPrices(const std::string &method);

// What the demo's point plan pid costs (in tenths, as "score" counts) and gives.
struct DemoPointPlan {
    long long points = 0;
    int days = 0;
    std::string nameEn;
    std::string nameCn;
};
std::optional<DemoPointPlan> demoPointPlan(const std::string &pid);

// The points history "GET /api/app/user/points_history" answers for an
// account (by uid): an entry of each type, one with a plain description and
// one of a type the app does not know. A guest (no account name) has none.
JsonValue demoPointsHistory(const std::string &uid, bool named);

} // namespace devserver
