#pragma once

#include "core/api/ordered_json.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace zatra {

// One plan the service lists under "prices". A plan whose method is "point"
// is offered for points; its price object then holds "points", in tenths.
struct Plan {
    std::optional<QString> id;
    // What an exchange of points names.
    std::optional<QString> pid;
    std::optional<QString> type = QString();
    std::optional<QString> method = QString();
    // As received: a plain name or the text of an object of names by language; see name().
    std::optional<QString> receivedName = QString();
    // Lower comes first.
    double weight = 100;
    std::optional<QJsonObject> price;
    qint64 rmb = 0;
    qint64 rmbDisplay = 0;
    qint64 timeDisplay = 0;
    bool popular = false;
    bool recommended = false;
    qint64 time = 0;
    // time - timeDisplay.
    qint64 bonusTime = 0;
    qint64 flow = 0;
    qint64 link = 0;
    std::optional<QString> desc;

    // Reads one entry member by member; never raises. A price that is not
    // the text of an object (or null) ends the reading there: the members
    // read before it keep their values, the rest their defaults.
    static Plan fromEntry(const QJsonObject &entry);

    // The name to show, in language (none: the app's current one); the empty
    // text when the received name gives none.
    QString name(const std::optional<QString> &language = std::nullopt) const;

    // Members in their order, the name as received, without the type.
    OrderedJsonObject toJson() const;
    // "Plan { id …, pid …, … }" for logs.
    QString toString() const;
};

// Weight ascending, then rmb descending, then the pid as a whole number
// descending (0 when it is none or no whole number). Stable: plans equal in
// all three keep their order.
void sortPlans(QList<Plan> &plans);

} // namespace zatra
