#pragma once

#include <QString>
#include <QStringList>

namespace zatra::hosts {

// Candidate hosts and backup pages built into the installation settings
// file; each key falls back to our demo values when it is absent or of the
// wrong type.
QStringList builtInHubList();                     // "apiHosts"
QStringList builtInBackupPages();                 // "backupPages"
QStringList channelHosts(const QString &channel); // "channelHosts": channel word -> hosts
// The words whose base64 forms enclose the enciphered list of a backup page
// ("backupMarkerWord"; the closing word is "/" and the opening word).
QString backupOpeningWord();
QString backupClosingWord();

// A base address we may send requests to: https, a host, an optional port,
// nothing else (no user info, path, query or fragment).
bool isAcceptableHost(const QString &host);
// The host without one trailing "/": "https://h:p/" names the base address "https://h:p".
QString withoutTrailingSlash(const QString &host);
// A backup page address: https with a host, no user info.
bool isAcceptablePage(const QString &address);

} // namespace zatra::hosts
