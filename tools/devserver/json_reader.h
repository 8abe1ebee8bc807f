#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace devserver {

// Just enough JSON for request bodies and the settings file: objects keep
// their member order and numbers their text, so a signed body can be
// rewritten exactly as the signing rule orders and escapes it.
struct JsonValue {
    enum class Type { Null, Bool, Number, String, Array, Object };

    Type type = Type::Null;
    bool boolean = false;
    std::string text; // a number's text, or a string's UTF-8 value
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;

    const JsonValue *member(std::string_view key) const;
};

// The whole text must be one value; none with *error set otherwise.
std::optional<JsonValue> parseJson(std::string_view text, std::string *error = nullptr);

// Compact JSON in member order, escaping only quotation marks, backslashes
// and control characters.
std::string compactJson(const JsonValue &value);

} // namespace devserver
