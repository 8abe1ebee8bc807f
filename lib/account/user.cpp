/*
 * Reads User records from status replies, guest replies and the stored form, and writes them as
 * the stored form or as masked log text. Each reader hands its steps to parsed(), which catches
 * whatever they throw, so the fields set before a wrong member stay and later ones keep their
 * defaults. The order of the steps therefore decides what survives a bad reply. toJson and
 * fromStored have to agree on keys and on what null means.
 */
#include "account/user.h"

#include "account/entry_fields.h"
#include "core/api/fetch_freshness.h"
#include "core/api/ordered_json.h"

#include <QJsonArray>
#include <QTimeZone>

#include <cmath>

namespace zatra {
namespace {

// Thrown inside a parser when a member is of the wrong kind; the parser stops there.
struct StopParse {
    QString member;
};

// The object at key, none when missing; anything but an object stops the parse.
std::optional<QJsonObject> objectAt(const QJsonObject &parent, const QString &key)
{
    const QJsonValue value = parent.value(key);
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isObject()) throw StopParse{key};
    return value.toObject();
}

// The text is tried as it is and then with T for the space, as in "2031-05-01 12:00:00.000Z". A
// date that neither try can read counts as none and does not stop the parse.
std::optional<QDateTime> storedDate(const QJsonValue &value)
{
    const std::optional<QString> text = textForm(value);
    if (!text) return std::nullopt;
    QDateTime time = QDateTime::fromString(*text, Qt::ISODateWithMs);
    if (!time.isValid()) time = QDateTime::fromString(QString(*text).replace(QLatin1Char(' '), QLatin1Char('T')), Qt::ISODateWithMs);
    if (!time.isValid()) return std::nullopt;
    return time.toLocalTime();
}

// The points of a score: a tenth of it, truncated; 0 when missing or no number.
qint64 pointsOf(const std::optional<QString> &score)
{
    if (!score) return 0;
    bool ok = false;
    const double value = score->trimmed().toDouble(&ok);
    // An overflow reads as an infinity without ok: a number no integer holds, not a missing one.
    if (!ok && !std::isinf(value)) return 0;
    // "1259" becomes 125.9 and then 125 points. "1e30" is a number but fits no qint64, so it stops
    // the parse instead of passing for 0.
    const std::optional<qint64> whole = checkedInteger(value / 10);
    if (!whole) throw StopParse{QStringLiteral("score")};
    return *whole;
}

// One entry that is not an object refuses the whole list. As the list is returned only when
// complete, the user's tokens then stay empty.
QList<QJsonObject> mapsOf(const QJsonValue &value, const QString &key)
{
    if (value.isUndefined() || value.isNull()) return {};
    if (!value.isArray()) throw StopParse{key};
    QList<QJsonObject> maps;
    for (const QJsonValue &item : value.toArray()) {
        if (!item.isObject()) throw StopParse{key};
        maps.append(item.toObject());
    }
    return maps;
}

// Every "token" text, at any depth, masked: the text form goes to logs.
QJsonValue masked(const QJsonValue &value)
{
    if (value.isArray()) {
        QJsonArray items;
        for (const QJsonValue &item : value.toArray()) items.append(masked(item));
        return items;
    }
    if (!value.isObject()) return value;
    // A copy: Qt's JSON values share data until written to, so masking leaves the user's own data
    // unchanged.
    QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Only a text is replaced here. An object named "token" is entered instead: {"token":
        // {"token": "abc", "id": "1"}} becomes {"token": {"token": "***", "id": "1"}}.
        if (it.key() == QLatin1String("token") && it.value().isString()) *it = QStringLiteral("***");
        else *it = masked(it.value());
    }
    return object;
}

// The steps write straight into the user of the reading, which is why earlier fields outlast an
// exception. The data is set before they run, so it is kept even if the first step fails.
template<typename Steps>
UserReading parsed(const QJsonObject &data, Steps steps)
{
    UserReading reading;
    reading.user.data = data;
    try {
        steps(reading.user);
    } catch (const StopParse &stop) {
        // A reply of another shape keeps what was read so far.
        reading.wrongMember = stop.member;
    } catch (...) {
        // Set but empty: the parse was cut short although no member can be named. Callers have to
        // test whether wrongMember is present, not whether it has text.
        reading.wrongMember = QString();
    }
    return reading;
}

} // namespace

// Shaped like a refused status reply, so a User that was never read from a reply does not pass for
// an "ok" one.
QJsonObject User::defaultData()
{
    return {{QStringLiteral("status"), QStringLiteral("fail")},
            {QStringLiteral("reason"), QStringLiteral("no data")},
            {QStringLiteral("timestamp"), 0}};
}

// Drops wrongMember, so a half-read user looks like a whole one here; a caller that needs the
// difference uses readStatusReply.
User User::fromStatusReply(const QJsonObject &reply) { return readStatusReply(reply).user; }

User User::fromGuestReply(const QJsonObject &reply) { return readGuestReply(reply).user; }

UserReading User::readStatusReply(const QJsonObject &reply)
{
    return parsed(reply, [&reply](User &user) {
        // Read first, so the token is kept even when "user" has the wrong type.
        user.token = textAt(objectAt(reply, QStringLiteral("token")), QStringLiteral("token")).value_or(QString());
        const std::optional<QJsonObject> account = objectAt(reply, QStringLiteral("user"));
        user.app = textAt(account, QStringLiteral("app"));
        user.uid = textAt(account, QStringLiteral("uid"));
        user.oid = textAt(account, QStringLiteral("oid"));
        user.name = textAt(account, QStringLiteral("name"));
        const std::optional<QJsonObject> access = account ? objectAt(*account, QStringLiteral("access")) : std::nullopt;
        user.type = textAt(access, QStringLiteral("type")).value_or(QStringLiteral("free"));
        const std::optional<QString> roles = textAt(account, QStringLiteral("roles"));
        // Left alone without a text, because splitting an empty string would add one empty role.
        if (roles) user.roles = rolesFromText(*roles);
        user.point = pointsOf(textAt(account, QStringLiteral("score")));
        user.endTime = serverDateAt(account, QStringLiteral("endtime"));
        // None means unlimited, so only the explicit flag may produce it; a missing or unreadable
        // "allflow" becomes 0 instead.
        if (textAt(account, QStringLiteral("flow_infinite")) == QStringLiteral("true")) user.flow.reset();
        else user.flow = realOf(textAt(account, QStringLiteral("allflow"))).value_or(0);
        user.init = serverDateAt(account, QStringLiteral("initime"));
        // Read last, so a bad device entry costs only the device list.
        user.tokens = mapsOf(reply.value(QStringLiteral("tokens")), QStringLiteral("tokens"));
    });
}

UserReading User::readGuestReply(const QJsonObject &reply)
{
    return parsed(reply, [&reply](User &user) {
        // A guest's fields are split between two objects: uid and roles come with the token, while
        // type, end and data come with the access.
        const std::optional<QJsonObject> guest = objectAt(reply, QStringLiteral("guest"));
        const std::optional<QJsonObject> token = guest ? objectAt(*guest, QStringLiteral("token")) : std::nullopt;
        user.token = textAt(token, QStringLiteral("token")).value_or(QString());
        user.app = textAt(token, QStringLiteral("app"));
        user.uid = textAt(token, QStringLiteral("uid"));
        const std::optional<QJsonObject> access = guest ? objectAt(*guest, QStringLiteral("access")) : std::nullopt;
        user.oid = textAt(access, QStringLiteral("oid"));
        user.type = textAt(access, QStringLiteral("type")).value_or(QStringLiteral("free"));
        user.endTime = serverDateAt(access, QStringLiteral("end"));
        // A guest is never given unlimited data here, since a missing "flow" becomes 0 and not
        // none.
        user.flow = realOf(textAt(access, QStringLiteral("flow"))).value_or(0);
        user.init = serverDateAt(token, QStringLiteral("created"));
        const std::optional<QString> roles = textAt(token, QStringLiteral("roles"));
        if (roles) user.roles = rolesFromText(*roles);
    });
}

User User::fromStored(const QJsonObject &stored)
{
    return parsed(QJsonObject(),
                  [&stored](User &user) {
                      // Without stored data this is an empty object, not defaultData.
                      user.data = objectAt(stored, QStringLiteral("data")).value_or(QJsonObject());
                      const QJsonValue token = stored.value(QStringLiteral("token"));
                      // A token of another type, such as a number, stops the parse and is not
                      // converted to text. Missing and null pass and leave it empty.
                      if (!token.isUndefined() && !token.isNull() && !token.isString()) throw StopParse{QStringLiteral("token")};
                      user.token = token.toString();
                      const std::optional<QJsonObject> j = stored;
                      user.app = textAt(j, QStringLiteral("app"));
                      user.uid = textAt(j, QStringLiteral("uid"));
                      user.oid = textAt(j, QStringLiteral("oid"));
                      user.name = textAt(j, QStringLiteral("name"));
                      user.type = textAt(j, QStringLiteral("type")).value_or(QStringLiteral("free"));
                      bool whole = false;
                      // Already in points, so it is not divided by ten as a score is. A text that
                      // is no whole number, such as "12.5", gives 0.
                      const qint64 point = textAt(j, QStringLiteral("point")).value_or(QString()).toLongLong(&whole);
                      user.point = whole ? point : 0;
                      user.endTime = storedDate(stored.value(QStringLiteral("endTime")));
                      // No fallback to 0 here: toJson writes unlimited data as null, and that has
                      // to come back as none.
                      user.flow = realOf(textAt(j, QStringLiteral("flow")));
                      user.init = storedDate(stored.value(QStringLiteral("init")));
                      QJsonValue roles = stored.value(QStringLiteral("roles"));
                      // The older text form is turned into an array first, so one loop below
                      // serves both forms.
                      if (roles.isString()) roles = QJsonArray::fromStringList(rolesFromText(roles.toString()).values());
                      user.tokens = mapsOf(stored.value(QStringLiteral("tokens")), QStringLiteral("tokens"));
                      // This return leaves the whole step function, so everything else has to be
                      // read before it.
                      if (roles.isUndefined() || roles.isNull()) return;
                      if (!roles.isArray()) throw StopParse{QStringLiteral("roles")};
                      for (const QJsonValue &role : roles.toArray()) {
                          // Roles are inserted one at a time, so ["admin", 5] keeps admin before
                          // the parse stops.
                          if (!role.isString()) throw StopParse{QStringLiteral("roles")};
                          user.roles.insert(role.toString());
                      }
                  })
        .user;
}

OrderedJsonObject User::toJson() const
{
    QJsonArray tokenList;
    for (const QJsonObject &entry : tokens) tokenList.append(entry);
    QStringList roleList = roles.values();
    // The order of a QSet is not fixed between runs; sorting makes equal roles give equal stored
    // text.
    roleList.sort();
    return {
        {QStringLiteral("data"), data},
        {QStringLiteral("token"), token},
        {QStringLiteral("tokens"), tokenList},
        {QStringLiteral("app"), optionalText(app)},
        {QStringLiteral("uid"), optionalText(uid)},
        {QStringLiteral("oid"), optionalText(oid)},
        {QStringLiteral("name"), optionalText(name)},
        {QStringLiteral("type"), type},
        {QStringLiteral("roles"), QJsonArray::fromStringList(roleList)},
        {QStringLiteral("point"), point},
        {QStringLiteral("endTime"), optionalTime(endTime)},
        {QStringLiteral("flow"), flow ? QJsonValue(*flow) : QJsonValue()},
        {QStringLiteral("init"), optionalTime(init)},
    };
}

QString User::toString() const { return QStringLiteral("User { data: ") + compactJsonText(masked(data)) + QLatin1Char('}'); }

// Empty pieces are kept, so "admin," gives admin and an empty role.
QSet<QString> rolesFromText(const QString &text)
{
    QSet<QString> roles;
    for (const QString &piece : text.toLower().split(QLatin1Char(','))) roles.insert(piece.trimmed());
    return roles;
}

// The Z is appended by hand, which holds only because the time is converted to UTC first: 14:00 at
// UTC+2 is written as 12:00:00.000Z. storedDate reads this form back.
QString storedTimeText(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QLatin1Char('Z');
}

} // namespace zatra
