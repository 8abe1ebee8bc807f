/*
 * Turns a two-letter region code into a readable name through ICU, and gives none where ICU fails
 * or merely echoes the code.
 */
#include "core/l10n/country_names.h"

#include <unicode/uloc.h>

namespace zatra {

bool isTwoLetterCode(const QString &code)
{
    if (code.size() != 2) return false;
    // Compared by range, since QChar::isLetter would also accept letters outside ASCII, which
    // toLatin1 could not carry into the locale id.
    for (const QChar c : code)
        if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')))) return false;
    return true;
}

std::optional<QString> countryDisplayName(const QString &code, const QString &language)
{
    if (!isTwoLetterCode(code)) return std::nullopt;
    const QString upper = code.toUpper();
    // A bare "US" would read as a language; "und_" makes it a region.
    const QByteArray localeId = QByteArrayLiteral("und_") + upper.toLatin1();
    const char *displayLocale = language == QLatin1String("zh_hans") ? "zh_Hans" : "en";
    UChar name[128];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_getDisplayCountry(localeId.constData(), displayLocale, name, int32_t(std::size(name)), &status);
    // U_FAILURE does not cover warnings, so the fallback to default data is tested separately.
    if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING || length <= 0) return std::nullopt;
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(name), length);
    // For "qx", an answer of "QX" counts as no name.
    if (text.isEmpty() || text == upper) return std::nullopt;
    return text;
}

} // namespace zatra
