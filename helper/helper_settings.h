#pragma once

#include "trusted_file.h"

#include <QSet>
#include <QString>

#include <sys/types.h>

namespace helper {

// The helper's own settings file, written when the helper is installed.
class HelperSettings {
public:
    // A missing, broken or untrusted file (see openTrusted) leaves only root
    // allowed and no core library.
    static HelperSettings load(const QString &path, const TrustedOwners &owners, QString *error);

    // Root always; other users only when listed.
    bool allows(uid_t uid) const { return uid == 0 || m_allowedUsers.contains(uid); }
    // The installed bundle's core library, as named (not resolved); empty when there is none.
    QString coreLibraryPath() const;
    QString appBundle() const { return m_appBundle; }
    // The root-owned copy of the bundle's core library placed at install time
    // and its SHA-256 (lower-case hex); both empty when the bundle's own file is loaded.
    QString coreCopy() const { return m_coreCopy; }
    QByteArray coreSha256() const { return m_coreSha256; }

private:
    QSet<uid_t> m_allowedUsers;
    QString m_appBundle;
    QString m_coreCopy;
    QByteArray m_coreSha256;
};

} // namespace helper
