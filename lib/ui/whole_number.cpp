/*
 * Strips blanks, a sign and a hexadecimal prefix in that order, so that bare digits alone reach
 * Qt's conversion. For example " -0x1F " leaves "1F" in base 16, which gives 31 and returns -31.
 */
#include "ui/whole_number.h"

namespace zatra {
namespace {

bool allDigits(QStringView digits, int base)
{
    // Nothing is left after "-" or "0x" alone, and that is no number.
    if (digits.isEmpty()) return false;
    for (const QChar c : digits) {
        const bool decimal = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        const QChar lower = c.toLower();
        const bool hex = lower >= QLatin1Char('a') && lower <= QLatin1Char('f');
        if (!decimal && !(base == 16 && hex)) return false;
    }
    return true;
}

} // namespace

std::optional<qint64> parseWholeNumber(const QString &text)
{
    QStringView rest = QStringView(text).trimmed();
    bool negative = false;
    if (rest.startsWith(QLatin1Char('+')) || rest.startsWith(QLatin1Char('-'))) {
        negative = rest.front() == QLatin1Char('-');
        rest = rest.mid(1);
    }
    int base = 10;
    if (rest.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        rest = rest.mid(2);
    }
    // Qt's conversion accepts a sign of its own, so without this check "+-5" would read as a
    // number.
    if (!allDigits(rest, base)) return std::nullopt;
    bool ok = false;
    const qint64 value = rest.toLongLong(&ok, base);
    if (!ok) return std::nullopt;
    return negative ? -value : value;
}

} // namespace zatra
