#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace zatra {

enum class StoredValuePadding { Pkcs7, None };

// The stored-value format: base64 of a fresh 16-byte IV (24 characters)
// followed by base64 of the AES-256-CTR cipher text of the PKCS7-padded
// UTF-8 value. Both give the empty text on any error.
QString encryptStoredValue(const QString &text);
QString decryptStoredValue(const QString &stored, StoredValuePadding padding = StoredValuePadding::Pkcs7);

// With a given IV; for known-answer checks.
QString encryptStoredValueWithIv(const QString &text, const QByteArray &iv);

// AES-256 in counter mode, the IV as the initial big-endian 128-bit counter.
QByteArray aes256Ctr(const QByteArray &key, const QByteArray &iv, const QByteArray &data);

// The 32-byte key: the installation setting "storageKey" (base64), read once;
// the built-in key when it is absent or not base64 of 32 bytes.
QByteArray storageKey();
// The key a setting gives: none unless it is base64 of exactly 32 bytes.
std::optional<QByteArray> storageKeyFromSetting(const QJsonValue &setting);

} // namespace zatra
