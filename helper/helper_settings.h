#pragma once

#include <QSet>
#include <QString>

#include <sys/types.h>

namespace helper {

// The helper's own settings file, written when the helper is installed.
class HelperSettings {
public:
    // A missing or broken file leaves only root allowed and no core library.
    static HelperSettings load(const QString &path, QString *error);

    // Root always; other users only when listed.
    bool allows(uid_t uid) const { return uid == 0 || m_allowedUsers.contains(uid); }
    // The installed bundle's core library, resolved; empty when there is none.
    QString coreLibraryPath() const;
    QString appBundle() const { return m_appBundle; }

private:
    QSet<uid_t> m_allowedUsers;
    QString m_appBundle;
};

} // namespace helper
