#pragma once

#include <QString>

#include <optional>

namespace zatra {

// Whether code has the form of a region code: two ASCII letters, any case.
bool isTwoLetterCode(const QString &code);

// The name of a region (ISO 3166-1 alpha-2, any case) in an app language
// ("zh_hans" gives simplified Chinese, anything else English), from ICU, so the
// system's locale never decides the language. None when the code is not two
// ASCII letters or ICU has no name of its own for it.
std::optional<QString> countryDisplayName(const QString &code, const QString &language);

} // namespace zatra
