#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace zatra {

// How the service's account answers and list entries (users, plan periods,
// plans) read their members. None of these raise.

// The member as text: a text as it is, a number in its shortest form,
// "true"/"false", an array or object as compact JSON; none for a missing
// member or null.
std::optional<QString> textForm(const QJsonValue &value);
// The member at key in its text form; none too when there is no parent.
std::optional<QString> textAt(const QJsonObject &parent, const QString &key);
std::optional<QString> textAt(const std::optional<QJsonObject> &parent, const QString &key);
// The member at key read as the service writes its times.
std::optional<QDateTime> serverDateAt(const std::optional<QJsonObject> &parent, const QString &key);
// The text read as a decimal real number; none when it does not read or is not finite.
std::optional<double> realOf(const std::optional<QString> &text);
// The same truncated toward zero (and held to the 64-bit range); 0 when it does not read.
qint64 wholeNumberOf(const std::optional<QString> &text);
// Any JSON text, a top-level null or scalar included; none when it does not decode.
std::optional<QJsonValue> decodeJson(const QString &text);
// A name as the service sends it: a plain text as it is, or the text of a JSON
// object mapping language codes to names, read in language, else its "cn"
// member. The empty text when that object has neither or does not decode.
QString nameInLanguage(const std::optional<QString> &name, const QString &language);

// Stored forms: the text, or the time as storedTimeText writes it; null for none.
QJsonValue optionalText(const std::optional<QString> &text);
QJsonValue optionalTime(const std::optional<QDateTime> &time);

} // namespace zatra
