#pragma once

#include "core/api/ordered_json.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace zatra {

// One plan period of the account: the current plan, one waiting to follow it
// or one that ran out, as the service lists it under "accesses".
struct Access {
    // The user's oid names the current period.
    std::optional<QString> oid;
    // The plan's name in the language of the reading.
    QString name;
    std::optional<QString> type = QString();
    // "enable" or "disable" in any letter case; other periods are not listed.
    std::optional<QString> state;
    std::optional<QString> payNum;
    // Local time.
    std::optional<QDateTime> payTime;
    // The amount object; at least "rmb".
    std::optional<QJsonObject> payAmount;
    // Above 0: a period that was paid for.
    qint64 rmb = 0;
    // Length in seconds.
    qint64 time = 0;
    // Local time.
    std::optional<QDateTime> end;
    // Whole seconds from the reading to end; 0 without an end or after it.
    qint64 secondsLeft = 0;
    // Devices the plan allows.
    qint64 link = 0;

    // Reads one entry; never raises: a member that does not read keeps its
    // default. The name is read in language.
    static Access fromEntry(const QJsonObject &entry, const QString &language);

    // Members in their order; times in UTC as "2031-05-01 12:00:00.000Z", absent ones null.
    OrderedJsonObject toJson() const;
    // "Access { oid: …, state: … }" for logs, times in local time.
    QString toString() const;
};

// Dated periods before undated ones, the later pay time first. Stable:
// periods that compare equal keep their order.
void sortPeriods(QList<Access> &periods);

} // namespace zatra
