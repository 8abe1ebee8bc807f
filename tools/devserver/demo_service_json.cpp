/*
 * Builds JSON values by setting the type and the one field that belongs to it, so answers can be
 * nested as plain expressions. Arguments are taken by value and moved in.
 */
#include "devserver/demo_service_json.h"

#include <ctime>

namespace devserver::demo {

JsonValue text(std::string value)
{
    JsonValue v;
    v.type = JsonValue::Type::String;
    v.text = std::move(value);
    return v;
}

// Numbers are kept as their decimal digits in the text field, which strings use too; the type
// tells them apart.
JsonValue number(long long value)
{
    JsonValue v;
    v.type = JsonValue::Type::Number;
    v.text = std::to_string(value);
    return v;
}

JsonValue boolean(bool value)
{
    JsonValue v;
    v.type = JsonValue::Type::Bool;
    v.boolean = value;
    return v;
}

JsonValue list(std::vector<JsonValue> items)
{
    JsonValue v;
    v.type = JsonValue::Type::Array;
    v.items = std::move(items);
    return v;
}

JsonValue object(Members members)
{
    JsonValue v;
    v.type = JsonValue::Type::Object;
    v.members = std::move(members);
    return v;
}

std::string serviceDate(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    // Fills a local struct instead of a shared static one, so concurrent calls do not disturb each
    // other.
    gmtime_r(&seconds, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &utc);
    return buffer;
}

} // namespace devserver::demo
