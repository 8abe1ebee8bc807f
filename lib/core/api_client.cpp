/*
 * Hashes optional text; an empty string is still hashed, unlike a missing one.
 */
#include "core/api_client.h"

#include <QCryptographicHash>

namespace zatra {

QString md5Hex(const std::optional<QString> &text)
{
    if (!text) return {};
    return QString::fromLatin1(QCryptographicHash::hash(text->toUtf8(), QCryptographicHash::Md5).toHex());
}

} // namespace zatra
