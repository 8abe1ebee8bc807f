/*
 * Enciphers texts for storage and reads them back. On the way out a text becomes UTF-8, is padded,
 * enciphered and joined as base64 behind its IV; on the way in these steps are undone, with checks
 * between them. Both directions share one cipher function and one key, which is settled on first
 * use and kept for the life of the process. Failures come out as empty results, so a caller of
 * decryptStoredValue can't tell a failed read from a stored empty text.
 */
#include "core/storage/stored_value_cipher.h"

#include "base/install_settings.h"

#include <QRandomGenerator>
#include <QStringDecoder>

#include <openssl/evp.h>

#include <cstdio>
#include <memory>

namespace zatra {
namespace {

constexpr int blockSize = 16;
// Base64 writes 3 bytes as 4 characters, so the 16 bytes of an IV fill 6 groups, the last one
// padded. decryptStoredValue cuts the stored text here, so this must change together with
// blockSize.
constexpr qsizetype ivTextLength = 24;
// The key every installation has shipped with; values written by earlier
// installations read only with it.
constexpr char builtInStorageKey[] = "N+BN6jGazvjQ1YWGba3tv9cLuRden25FMn0L87a2MqE=";

QByteArray pkcs7Pad(QByteArray data)
{
    // The pad is 1 to 16 and is also the byte repeated: 5 bytes get 11 more, 16 bytes get a whole
    // extra block. Even an empty text gives 16 bytes, which lets encryptStoredValueWithIv take an
    // empty cipher text as failure.
    const int pad = blockSize - int(data.size() % blockSize);
    data.append(QByteArray(pad, char(pad)));
    return data;
}

// The unpadded bytes, or a null array when the padding is not valid PKCS7.
QByteArray pkcs7Unpad(const QByteArray &data)
{
    if (data.isEmpty() || data.size() % blockSize != 0) return {};
    const int pad = static_cast<unsigned char>(data.back());
    if (pad < 1 || pad > blockSize) return {};
    for (qsizetype i = data.size() - pad; i < data.size(); ++i)
        if (static_cast<unsigned char>(data.at(i)) != pad) return {};
    QByteArray out = data.left(data.size() - pad);
    // A value that was all padding must stay apart from the null array that means bad padding, so
    // the result here is never null.
    if (out.isNull()) out = QByteArray("");
    return out;
}

std::optional<QByteArray> strictBase64(const QString &text)
{
    const auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The length must be a multiple of 4 as well, so QQ without its closing == is refused.
    if (!result || text.size() % 4 != 0) return std::nullopt;
    return *result;
}

std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    // A leading U+FEFF is the value's own character, not a byte-order mark.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // decode() only prepares the conversion; storing it as a QString runs it, so hasError() below
    // reports on these bytes.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

} // namespace

QByteArray aes256Ctr(const QByteArray &key, const QByteArray &iv, const QByteArray &data)
{
    if (key.size() != 32 || iv.size() != blockSize) return {};
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) return {};
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *v = reinterpret_cast<const unsigned char *>(iv.constData());
    // Counter mode combines the data with a key stream by XOR, so this encrypting call also
    // deciphers, and the output is as long as the input.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, k, v) != 1) return {};
    QByteArray out(data.size(), Qt::Uninitialized);
    int written = 0;
    if (!data.isEmpty()
        && EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &written,
                             reinterpret_cast<const unsigned char *>(data.constData()), int(data.size()))
               != 1)
        return {};
    int tail = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + written, &tail) != 1) return {};
    out.resize(written + tail);
    return out;
}

std::optional<QByteArray> storageKeyFromSetting(const QJsonValue &setting)
{
    const auto decoded = setting.isString() ? strictBase64(setting.toString()) : std::nullopt;
    if (!decoded || decoded->size() != 32) return std::nullopt;
    return decoded;
}

QByteArray storageKey()
{
    // The initialiser runs once even when threads race for it, so a setting changed later takes
    // effect only in a new process.
    static const QByteArray key = [] {
        const QJsonValue setting = platform::InstallSettings::instance().value(QStringLiteral("storageKey"));
        if (setting.isUndefined()) return QByteArray::fromBase64(builtInStorageKey);
        const auto fromSetting = storageKeyFromSetting(setting);
        if (!fromSetting) {
            std::fprintf(stderr, "zatra: the setting storageKey is not base64 of 32 bytes; using the built-in key\n");
            return QByteArray::fromBase64(builtInStorageKey);
        }
        return *fromSetting;
    }();
    return key;
}

QString encryptStoredValueWithIv(const QString &text, const QByteArray &iv)
{
    const QByteArray cipher = aes256Ctr(storageKey(), iv, pkcs7Pad(text.toUtf8()));
    if (cipher.isEmpty()) return {};
    return QString::fromLatin1(iv.toBase64() + cipher.toBase64());
}

QString encryptStoredValue(const QString &text)
{
    QByteArray iv(blockSize, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(iv.data()), blockSize / int(sizeof(quint32)));
    return encryptStoredValueWithIv(text, iv);
}

QString decryptStoredValue(const QString &stored, StoredValuePadding padding)
{
    if (stored.size() <= ivTextLength) return {};
    const auto iv = strictBase64(stored.left(ivTextLength));
    const auto cipher = strictBase64(stored.mid(ivTextLength));
    // 24 characters decode to 16 bytes only when they end in ==; without padding they would give
    // 18, so the size is checked too.
    if (!iv || iv->size() != blockSize || !cipher || cipher->isEmpty()) return {};
    const QByteArray plain = aes256Ctr(storageKey(), *iv, *cipher);
    if (plain.size() != cipher->size()) return {};
    const QByteArray bytes = padding == StoredValuePadding::Pkcs7 ? pkcs7Unpad(plain) : plain;
    if (bytes.isNull()) return {};
    return strictUtf8(bytes).value_or(QString());
}

} // namespace zatra
