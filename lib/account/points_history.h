#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace zatra {

// One entry of the points history as the service sends it, with "date" (the
// entry's "created" as a stored time, none when it does not read),
// "activity" (the translation key of its activity text, by "type") and, when
// one is known, "activityItem" (the text's {{item}}: a plain "desc" itself,
// else the details' name; a redeemed plan's name in language, else "cn").
QJsonObject historyRow(QJsonObject entry, const QString &language);

// Dated entries newest first, then the undated ones in their order.
void sortHistory(QList<QJsonObject> &rows);

} // namespace zatra
