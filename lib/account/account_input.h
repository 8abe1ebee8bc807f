#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace zatra {

// The rules that check and shape what is typed as a login name. Each reads
// its pattern or list from the remote configuration at every call (a missing
// or null value gives the built-in one; an empty pattern turns its test off).
// Patterns run with ASCII \d and \w, and a text that holds a line terminator
// (\n, \r, U+2028, U+2029) is never a phone name or an e-mail address. A match
// cut off by the engine's limits counts as no match. Main thread.

// Whether the text holds a character that would break a request's query.
bool hasInvalidCharacters(const QString &text);
// The text with every match of the formatting pattern removed: by default a
// leading 8 and 6 (non-digits around them allowed), then every non-digit.
QString phoneDigits(const QString &text);
// Whether the text is a phone login name (by default: an optional "+", then
// 1 to 16 digits, blanks allowed after the "+" and after each digit).
bool looksLikePhone(const std::optional<QString> &text);
bool looksLikeEmail(const std::optional<QString> &text);
// The account name of a phone number on the server: the country prefix, then phoneDigits.
QString phoneAccountName(const QString &text);
// The completion domains, each "@" and a domain, in order, each once.
QStringList emailWhitelist();

// The completions of a typed text: none before its first "@"; else the
// entries that contain the typed domain (lower-cased, from that "@") and are
// not equal to it, in list order.
QStringList emailOptions(const QString &text, const QStringList &domains);

// The five domains of the installation setting "emailWhitelist", each with "@".
QStringList defaultEmailDomains();

} // namespace zatra
