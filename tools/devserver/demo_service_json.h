#pragma once

#include "devserver/json_reader.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace devserver::demo {

// Builders for the demo service's answers.
using Members = std::vector<std::pair<std::string, JsonValue>>;

JsonValue text(std::string value);
JsonValue number(long long value);
JsonValue boolean(bool value);
JsonValue list(std::vector<JsonValue> items);
JsonValue object(Members members);
// "2031-05-01 12:00:00", in UTC without a zone, as the service writes its dates.
std::string serviceDate(std::chrono::system_clock::time_point time);

} // namespace devserver::demo
