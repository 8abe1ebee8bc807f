#include "core/storage/preference_cleanup.h"

#include "core/app/async.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_storage.h"
#include "core/storage/stored_value_cipher.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace zatra {
namespace {

// The old preference goes only once the secure store holds its value, so a
// keyring that is away at this launch loses nothing; the next launch retries.
// A value in the store that could not be read wins over the old preference.
QCoro::Task<> moveToSecureStorage(std::shared_ptr<Preferences> preferences, QString preferenceKey, QString secureKey, QString value)
{
    const bool moved = co_await secureWriteChecked(secureKey, value, SecureWriteOrigin::writeBack);
    if (moved) preferences->remove(preferenceKey);
}

} // namespace

void cleanUpPreference(const std::shared_ptr<Preferences> &preferences, const QString &key)
{
    std::optional<QString> moved;
    QString secureKey = key;
    if (key == prefkey::hostList || key == prefkey::needleList) {
        if (const auto list = preferences->getStringList(key))
            moved = QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(*list)).toJson(QJsonDocument::Compact));
    } else if (key == prefkey::username) {
        moved = preferences->getString(key);
        secureKey = securekey::username;
    } else if (key == prefkey::passwordSecure) {
        if (const auto stored = preferences->getString(key)) moved = decryptStoredValue(*stored);
        secureKey = securekey::password;
    }
    if (moved) detach(moveToSecureStorage(preferences, key, secureKey, *moved));
    else if (!prefkey::keepList.contains(key)) preferences->remove(key);
}

} // namespace zatra
