#pragma once

#include <string>
#include <string_view>

namespace devserver {

// The installation's default replacement characters for "&" and "0" to "9";
// the app ships the same value in its settings file.
inline constexpr const char *defaultSignatureSubstitution = "hQzRkVwTmBy";

// Eleven characters (UTF-8), one for "&" and each digit.
bool isValidSubstitutionTable(std::string_view table, std::string *error = nullptr);

enum class SignatureState {
    NotChecked, // exempt path or checking turned off
    Valid,
    Invalid,
    Missing,
};

struct SignatureVerdict {
    SignatureState state = SignatureState::NotChecked;
    int version = 0;    // 0: signed target; 2 or 3: signed JSON body
    std::string detail; // why a signature was refused
};

const char *signatureStateName(SignatureState state);

// Checks request signatures as the service does, written from its rule and
// not from the app's code, so a fault in one side is not mirrored here.
class SignatureChecker {
public:
    // table must pass isValidSubstitutionTable.
    explicit SignatureChecker(std::string table = defaultSignatureSubstitution);

    // A target signed as text ends in "timestamp=<ms>&sign=<md5>"; otherwise
    // a JSON object body carries "timestamp" and "sign".
    SignatureVerdict check(const std::string &target, const std::string &body) const;
    SignatureVerdict checkTarget(const std::string &target) const;
    SignatureVerdict checkBody(const std::string &body) const;

    // The eleven replacements, one after another over the whole text.
    std::string substitute(std::string text) const;

private:
    std::string m_replacement[11];
};

std::string md5Hex(std::string_view bytes);

} // namespace devserver
