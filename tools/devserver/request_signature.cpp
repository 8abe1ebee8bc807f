/*
 * Verifies the MD5 signatures that requests carry, either as the last parameter of the target or
 * as a member of a JSON body. check() picks the form; checkTarget() and checkBody() rebuild the
 * signed text, substitute characters in it and compare its hex digest with the received one.
 * Bodies may also match a second form, reported as version 3, that hashes joined names and values
 * without substitution. The replacement table is set in the constructor and only read afterwards,
 * so checks do not depend on each other.
 */
#include "devserver/request_signature.h"

#include "devserver/json_reader.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace devserver {

namespace {

// Entry i belongs to m_replacement[i]. The order is part of the signature, since substitute()
// works through it from '&' to '9'.
constexpr char substitutedChars[11] = {'&', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};

// Splits UTF-8 text into its characters; empty when the text is not UTF-8.
std::vector<std::string> utf8Characters(std::string_view text)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        // The first byte gives the length. C0 and C1 could only start overlong forms of ASCII, and
        // bytes above F4 would lead past U+10FFFF, so both are refused.
        if (lead < 0x80) length = 1;
        else if ((lead & 0xE0) == 0xC0 && lead >= 0xC2) length = 2;
        else if ((lead & 0xF0) == 0xE0) length = 3;
        else if ((lead & 0xF8) == 0xF0 && lead <= 0xF4) length = 4;
        else return {};
        if (i + length > text.size()) return {};
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return {};
        }
        out.emplace_back(text.substr(i, length));
        i += length;
    }
    return out;
}

// Keys sort by UTF-16 code units, as the client orders them.
std::u16string utf16(std::string_view text)
{
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        unsigned cp = c;
        size_t length = 1;
        if (c >= 0xF0) {
            cp = c & 0x07;
            length = 4;
        } else if (c >= 0xE0) {
            cp = c & 0x0F;
            length = 3;
        } else if (c >= 0xC0) {
            cp = c & 0x1F;
            length = 2;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC. The
        // bound on i + k keeps a character that is cut short from reading past the end.
        for (size_t k = 1; k < length && i + k < text.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += length;
        if (cp >= 0x10000) {
            // Characters above U+FFFF become a surrogate pair: U+1F600 leaves 0xF600, which gives
            // D83D and DE00. They therefore sort before U+FF5E, unlike in UTF-8 byte order.
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
    }
    return out;
}

// Empty text is refused, so "timestamp=" with nothing behind it does not count. The digits are
// never converted, so their number is not limited.
bool allDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

SignatureVerdict refused(SignatureState state, int version, std::string detail) { return {state, version, std::move(detail)}; }

// Strings enter the version 3 text without quotes; arrays and objects enter as compact JSON.
std::string valueText(const JsonValue &value)
{
    switch (value.type) {
    case JsonValue::Type::String:
    case JsonValue::Type::Number: return value.text;
    case JsonValue::Type::Bool: return value.boolean ? "true" : "false";
    case JsonValue::Type::Null: return "null";
    default: return compactJson(value);
    }
}

} // namespace

bool isValidSubstitutionTable(std::string_view table, std::string *error)
{
    // Counts characters and not bytes, so a valid table may be longer than eleven bytes. Text that
    // is not UTF-8 gives an empty list and fails the same test.
    const auto characters = utf8Characters(table);
    if (characters.size() == 11) return true;
    if (error) *error = "the signature substitution table must be eleven characters, not '" + std::string(table) + "'";
    return false;
}

const char *signatureStateName(SignatureState state)
{
    switch (state) {
    case SignatureState::NotChecked: return "not checked";
    case SignatureState::Valid: return "valid";
    case SignatureState::Invalid: return "invalid";
    case SignatureState::Missing: return "missing";
    }
    return "?";
}

SignatureChecker::SignatureChecker(std::string table)
{
    const auto characters = utf8Characters(table);
    // Positions the table does not fill keep their original character, so substitution leaves that
    // character as it is.
    for (size_t i = 0; i < 11; ++i) m_replacement[i] = i < characters.size() ? characters[i] : std::string(1, substitutedChars[i]);
}

std::string SignatureChecker::substitute(std::string text) const
{
    // Each pass works on the result of the one before, so a replacement can be replaced again.
    // With '&' mapped to '1' and '1' to 'x', "&1" becomes "11" and then "xx". Comparing single
    // bytes is enough, because the bytes of longer UTF-8 characters never equal an ASCII one.
    for (size_t i = 0; i < 11; ++i) {
        std::string next;
        next.reserve(text.size());
        for (const char c : text) {
            if (c == substitutedChars[i]) next += m_replacement[i];
            else next += c;
        }
        text = std::move(next);
    }
    return text;
}

SignatureVerdict SignatureChecker::check(const std::string &target, const std::string &body) const
{
    // A target with "&sign=" is judged by itself, and a body sent along with it is not looked at.
    if (target.find("&sign=") != std::string::npos) return checkTarget(target);
    if (!body.empty()) return checkBody(body);
    return refused(SignatureState::Missing, 0, "the request carries no sign");
}

SignatureVerdict SignatureChecker::checkTarget(const std::string &target) const
{
    // The last "&sign=" counts; an earlier one belongs to the signed text.
    const size_t at = target.rfind("&sign=");
    if (at == std::string::npos) return refused(SignatureState::Missing, 0, "the target carries no sign");
    const std::string signedText = target.substr(0, at);
    const std::string sign = target.substr(at + 6);

    const size_t ts = signedText.rfind("timestamp=");
    // The signed part must end in a whole field: "/a?x=1&timestamp=1700" passes,
    // "/a?mytimestamp=1700" does not. Testing ts == 0 first keeps ts - 1 from wrapping around.
    if (ts == std::string::npos || ts == 0 || (signedText[ts - 1] != '?' && signedText[ts - 1] != '&')
        || !allDigits(std::string_view(signedText).substr(ts + 10)))
        return refused(SignatureState::Invalid, 0, "the signed target does not end in a timestamp field");
    // The path is substituted and hashed too, not just the query. md5Hex() gives lower-case
    // digits, so a sign in upper case does not match.
    if (sign != md5Hex(substitute(signedText))) return refused(SignatureState::Invalid, 0, "sign does not match the target");
    return {SignatureState::Valid, 0, {}};
}

SignatureVerdict SignatureChecker::checkBody(const std::string &body) const
{
    std::string error;
    std::optional<JsonValue> parsed = parseJson(body, &error);
    if (!parsed || parsed->type != JsonValue::Type::Object)
        return refused(SignatureState::Missing, 0, "the body is not a JSON object: " + error);
    const JsonValue *sign = parsed->member("sign");
    if (!sign) return refused(SignatureState::Missing, 0, "the body carries no sign");
    if (sign->type != JsonValue::Type::String) return refused(SignatureState::Invalid, 0, "sign is not a text");
    const std::string expected = sign->text;
    const JsonValue *timestamp = parsed->member("timestamp");
    if (!timestamp || timestamp->type != JsonValue::Type::Number || !allDigits(timestamp->text))
        return refused(SignatureState::Invalid, 0, "the body carries no numeric timestamp");

    // The sign cannot cover itself, so the signed object is rebuilt from the other members.
    JsonValue subject;
    subject.type = JsonValue::Type::Object;
    for (const auto &member : parsed->members) {
        if (member.first != "sign") subject.members.push_back(member);
    }
    // Stable, so members with the same name keep their order from the body.
    std::stable_sort(subject.members.begin(), subject.members.end(),
                     [](const auto &a, const auto &b) { return utf16(a.first) < utf16(b.first); });

    if (expected == md5Hex(substitute(compactJson(subject)))) return {SignatureState::Valid, 2, {}};
    std::string joined;
    // Nothing separates the pairs: members a with the text x and b with the number 1 give
    // "a=xb=1".
    for (const auto &member : subject.members) joined += member.first + "=" + valueText(member.second);
    if (expected == md5Hex(joined)) return {SignatureState::Valid, 3, {}};
    return refused(SignatureState::Invalid, 0, "sign does not match the body");
}

// An MD5 digest has 16 bytes, so the result has 32 characters.
std::string md5Hex(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        out += hex;
    }
    return out;
}

} // namespace devserver
