#pragma once

#include <QString>
#include <QStringList>

namespace zatra::hosts {

// The hosts a backup-configuration page carries: every text between the
// base64 forms of the two marker words (shortest match, left to right) is
// read as HTML, cleaned to base64 characters and deciphered with the
// stored-value cipher (no padding); the plain text is split at "|". Repeats
// are dropped; a text that cannot be deciphered gives one empty host, and one
// with over 1024 tags gives none. The page's content is data: nothing in
// it is run or followed.
QStringList hostsFromBackupPage(const QString &body, const QString &openingWord, const QString &closingWord);

// The text content of an HTML fragment's html element.
QString htmlTextContent(const QString &html);
// Each "\uXXXX" becomes its character; an unreadable code gives nothing.
QString decodeUnicodeEscapes(const QString &text);

} // namespace zatra::hosts
