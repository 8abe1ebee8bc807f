/*
 * Parses JSON text into a JsonValue tree and writes such a tree back as compact JSON. Parsing is
 * recursive descent over one string view: the read methods share a position that moves forward,
 * and each returns false as soon as something does not fit. The first message recorded travels up
 * unchanged, and document joins it with the position reached. Writing walks the tree the same way
 * and appends to a single string.
 */
#include "devserver/json_reader.h"

#include <cstdio>

namespace devserver {

namespace {

// Bounds the recursion so that deeply nested input cannot exhaust the stack. The outermost value
// has depth 0, so 65 arrays inside one another still parse and a 66th is refused.
constexpr int maxDepth = 64;

// Serves one parse, as position and error are not reset, and it holds only a view, so the text
// must outlive it. Each value method starts with m_pos on the first character of its value and on
// success leaves it just behind the last.
class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    std::optional<JsonValue> document(std::string *error)
    {
        JsonValue value;
        skipSpace();
        if (!readValue(value, 0)) return fail(error);
        skipSpace();
        // Only white space may follow the value: "1 2" fails with "trailing characters at offset
        // 2".
        if (m_pos != m_text.size()) {
            m_error = "trailing characters";
            return fail(error);
        }
        return value;
    }

private:
    // The offset is where reading stopped, which can be just behind the offending character, since
    // readString and hex4 step over a character before they judge it.
    std::optional<JsonValue> fail(std::string *error) const
    {
        if (error) *error = m_error + " at offset " + std::to_string(m_pos);
        return std::nullopt;
    }

    bool failWith(const char *message)
    {
        // The innermost failure is recorded first and is the most exact, so a later message does
        // not replace it.
        if (m_error.empty()) m_error = message;
        return false;
    }

    void skipSpace()
    {
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++m_pos;
        }
    }

    bool literal(std::string_view word)
    {
        // Compares just the word's own length, so "truex" passes here and the leftover "x" is
        // refused by whoever reads on. A text that ends early gives a shorter piece, which does
        // not match.
        if (m_text.substr(m_pos, word.size()) != word) return failWith("invalid literal");
        m_pos += word.size();
        return true;
    }

    // Picks the reader by the first character alone. The callers pass a fresh JsonValue, and the
    // "false" case relies on that, because it leaves boolean at its default.
    bool readValue(JsonValue &out, int depth)
    {
        if (depth > maxDepth) return failWith("nesting too deep");
        if (m_pos >= m_text.size()) return failWith("unexpected end");
        const char c = m_text[m_pos];
        switch (c) {
        case '{': return readObject(out, depth);
        case '[': return readArray(out, depth);
        case '"': out.type = JsonValue::Type::String; return readString(out.text);
        case 't':
            out.type = JsonValue::Type::Bool;
            out.boolean = true;
            return literal("true");
        case 'f': out.type = JsonValue::Type::Bool; return literal("false");
        case 'n': out.type = JsonValue::Type::Null; return literal("null");
        // Whatever starts no other kind of value is tried as a number, so a stray letter is
        // reported as "invalid number".
        default: out.type = JsonValue::Type::Number; return readNumber(out.text);
        }
    }

    bool readObject(JsonValue &out, int depth)
    {
        out.type = JsonValue::Type::Object;
        ++m_pos;
        skipSpace();
        // The empty object is settled before the loop, because the loop insists on a member name.
        // That also makes {"a":1,} an error: after the comma a name must follow.
        if (m_pos < m_text.size() && m_text[m_pos] == '}') {
            ++m_pos;
            return true;
        }
        while (true) {
            skipSpace();
            if (m_pos >= m_text.size() || m_text[m_pos] != '"') return failWith("expected a member name");
            std::string key;
            if (!readString(key)) return false;
            skipSpace();
            if (m_pos >= m_text.size() || m_text[m_pos] != ':') return failWith("expected ':'");
            ++m_pos;
            skipSpace();
            JsonValue value;
            if (!readValue(value, depth + 1)) return false;
            // A repeated name keeps its first place and takes the last value.
            bool replaced = false;
            // So {"a":1,"b":2,"a":3} ends as a = 3, b = 2. The linear search costs time in
            // proportion to the members read so far, for each new one.
            for (auto &member : out.members) {
                if (member.first == key) {
                    member.second = std::move(value);
                    replaced = true;
                    break;
                }
            }
            if (!replaced) out.members.emplace_back(std::move(key), std::move(value));
            skipSpace();
            if (m_pos >= m_text.size()) return failWith("unexpected end");
            if (m_text[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_text[m_pos] == '}') {
                ++m_pos;
                return true;
            }
            return failWith("expected ',' or '}'");
        }
    }

    bool readArray(JsonValue &out, int depth)
    {
        out.type = JsonValue::Type::Array;
        ++m_pos;
        skipSpace();
        // As with objects, only this check accepts an empty list. In [1,] the bracket after the
        // comma reaches readValue and fails there as an invalid number.
        if (m_pos < m_text.size() && m_text[m_pos] == ']') {
            ++m_pos;
            return true;
        }
        while (true) {
            skipSpace();
            JsonValue value;
            if (!readValue(value, depth + 1)) return false;
            out.items.push_back(std::move(value));
            skipSpace();
            if (m_pos >= m_text.size()) return failWith("unexpected end");
            if (m_text[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_text[m_pos] == ']') {
                ++m_pos;
                return true;
            }
            return failWith("expected ',' or ']'");
        }
    }

    // Checks the JSON number grammar but converts nothing, so no precision or range is lost.
    // "-0.5e+3" passes as sign, single zero, fraction and signed exponent, and is kept in exactly
    // that spelling.
    bool readNumber(std::string &out)
    {
        const size_t start = m_pos;
        // Consumes a run of digits and reports whether there was at least one, which is what
        // refuses "1." and "1e".
        auto digits = [&] {
            const size_t from = m_pos;
            while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') ++m_pos;
            return m_pos > from;
        };
        if (m_pos < m_text.size() && m_text[m_pos] == '-') ++m_pos;
        // A leading zero must stand alone: for "012" the number ends after the 0, and the
        // remaining "12" is then an error for the caller.
        if (m_pos < m_text.size() && m_text[m_pos] == '0') ++m_pos;
        else if (!digits()) return failWith("invalid number");
        if (m_pos < m_text.size() && m_text[m_pos] == '.') {
            ++m_pos;
            if (!digits()) return failWith("invalid number");
        }
        if (m_pos < m_text.size() && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
            ++m_pos;
            if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-')) ++m_pos;
            if (!digits()) return failWith("invalid number");
        }
        out = std::string(m_text.substr(start, m_pos - start));
        return true;
    }

    // Reads four hex digits, highest first, shifting the earlier ones up by four bits: "00e9" goes
    // 0, 0, 0xE, 0xE9. The length is checked up front so the loop can index freely.
    bool hex4(unsigned &out)
    {
        if (m_pos + 4 > m_text.size()) return failWith("short \\u escape");
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_text[m_pos++];
            out <<= 4;
            if (c >= '0' && c <= '9') out |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f') out |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') out |= unsigned(c - 'A' + 10);
            else return failWith("invalid \\u escape");
        }
        return true;
    }

    // Spreads the code point over one to four bytes, six bits in each continuation byte. U+00E9
    // takes the second branch: 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
    static void appendUtf8(std::string &out, unsigned cp)
    {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    bool readString(std::string &out)
    {
        ++m_pos; // the opening quotation mark
        out.clear();
        while (true) {
            if (m_pos >= m_text.size()) return failWith("unterminated string");
            const char c = m_text[m_pos++];
            if (c == '"') return true;
            // Without the cast, bytes of multi-byte UTF-8 characters would be negative where char
            // is signed and would be taken for control characters. With it they are copied through
            // as they are.
            if (static_cast<unsigned char>(c) < 0x20) return failWith("control character in string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_pos >= m_text.size()) return failWith("unterminated string");
            const char e = m_text[m_pos++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned cp = 0;
                if (!hex4(cp)) return false;
                if (cp >= 0xD800 && cp <= 0xDBFF && m_text.substr(m_pos, 2) == "\\u") {
                    // If the second escape turns out not to be a low surrogate, the position
                    // returns here and the loop reads that escape again as a character of its own.
                    const size_t back = m_pos;
                    m_pos += 2;
                    unsigned low = 0;
                    if (!hex4(low)) return false;
                    if (low >= 0xDC00 && low <= 0xDFFF) cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    else m_pos = back;
                }
                appendUtf8(out, cp);
                break;
            }
            default: return failWith("invalid escape");
            }
        }
    }

    std::string_view m_text;
    size_t m_pos = 0;
    std::string m_error;
};

void writeString(std::string &out, const std::string &text)
{
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                // Six characters and the terminator fit the buffer. The value is below 0x20 here,
                // so the conversion to unsigned cannot pick up a sign.
                std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void write(std::string &out, const JsonValue &value)
{
    switch (value.type) {
    case JsonValue::Type::Null: out += "null"; break;
    case JsonValue::Type::Bool: out += value.boolean ? "true" : "false"; break;
    // The text goes out as it was read, so 1.0 and 1e2 keep their spelling; a tree built by hand
    // must supply a valid number itself.
    case JsonValue::Type::Number: out += value.text; break;
    case JsonValue::Type::String: writeString(out, value.text); break;
    case JsonValue::Type::Array:
        out += '[';
        for (size_t i = 0; i < value.items.size(); ++i) {
            if (i) out += ',';
            write(out, value.items[i]);
        }
        out += ']';
        break;
    case JsonValue::Type::Object:
        out += '{';
        for (size_t i = 0; i < value.members.size(); ++i) {
            if (i) out += ',';
            writeString(out, value.members[i].first);
            out += ':';
            write(out, value.members[i].second);
        }
        out += '}';
        break;
    }
}

} // namespace

// Null means the name is absent or the value is no object, as members stays empty for other kinds
// when parsed. The pointer leads into this value's vector, so it ends with the value or with a
// change to that vector.
const JsonValue *JsonValue::member(std::string_view key) const
{
    for (const auto &m : members) {
        if (m.first == key) return &m.second;
    }
    return nullptr;
}

// On success *error is left as it was, so callers should test the returned optional and not the
// string.
std::optional<JsonValue> parseJson(std::string_view text, std::string *error) { return Reader(text).document(error); }

std::string compactJson(const JsonValue &value)
{
    std::string out;
    write(out, value);
    return out;
}

} // namespace devserver
