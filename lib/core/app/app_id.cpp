/*
 * Checks app ids against a narrow character set, since they also name files, and swaps the
 * registered secure storage for another account's.
 */
#include "core/app/app_id.h"

#include "core/app/service_locator.h"
#include "core/storage/secure_storage.h"

namespace zatra {

bool isSafeAppId(const QString &id)
{
    constexpr qsizetype maxLength = 64;
    if (id.size() > maxLength) return false;
    // "." and ".." would name folders, not files.
    if (!id.isEmpty() && id.count(QLatin1Char('.')) == id.size()) return false;
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        // Compares ASCII ranges because QChar::isLetter would also accept letters such as é.
        const bool letterOrDigit = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
        if (!letterOrDigit && u != '.' && u != '_' && u != '-') return false;
    }
    return true;
}

void switchSecureStorage(const QString &appId) { locator().replaceSingleton<SecureStorage>(createSecureStorage(appId)); }

} // namespace zatra
