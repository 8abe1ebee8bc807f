#pragma once

#include "core/api/ordered_json.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace zatra {

struct UserReading;

// The account that uses the app, signed in or a guest: the reply it was read
// from, unchanged, and the fields the app reads from it. Records come only
// from the parsers below, which never raise: a member of the wrong kind (or a
// number no integer holds) ends the parse, leaving the fields not yet read at
// their defaults.
struct User {
    QJsonObject data = defaultData();
    QString token;
    // The account's signed-in devices, as the server lists them.
    QList<QJsonObject> tokens;
    std::optional<QString> app;
    // None, empty or "0": there is no account.
    std::optional<QString> uid;
    std::optional<QString> oid;
    // A guest has none.
    std::optional<QString> name;
    QString type = QStringLiteral("free");
    // Lower case; "admin" marks an administrator.
    QSet<QString> roles;
    qint64 point = 0;
    // Local time.
    std::optional<QDateTime> endTime;
    std::optional<QDateTime> init;
    // Bytes left; none is unlimited.
    std::optional<double> flow = 0.0;

    static QJsonObject defaultData();

    // A user-status reply: {"status", "reason", "token": {"token", "id"}, "user": {...}, "tokens"}.
    static User fromStatusReply(const QJsonObject &reply);
    // A guest reply: {"guest": {"token": {...}, "access": {...}}}.
    static User fromGuestReply(const QJsonObject &reply);
    // The same parses, saying which member stopped them.
    static UserReading readStatusReply(const QJsonObject &reply);
    static UserReading readGuestReply(const QJsonObject &reply);
    // What toJson wrote, also older forms whose "roles" is a text.
    static User fromStored(const QJsonObject &stored);

    // The stored form, in its member order; times as "2031-05-01 12:00:00.000Z".
    OrderedJsonObject toJson() const;
    // "User { data: …}" for logs, every token in it masked.
    QString toString() const;
};

// A parse and, when a present member had the wrong type, its path ("user.access");
// a missing member or a JSON null is no wrong type. A reader that takes the
// record whole refuses one with a wrong member rather than use a half-read user.
struct UserReading {
    User user;
    std::optional<QString> wrongMember;
};

// "admin, VIP" -> {"admin", "vip"}; an empty text gives one empty role.
QSet<QString> rolesFromText(const QString &text);
// A time in UTC as the stored form writes it.
QString storedTimeText(const QDateTime &time);

} // namespace zatra
