#pragma once

#include <QJsonObject>
#include <QSet>
#include <QString>

namespace zatra {

// The stored or signed-in user. Thin until the account subsystem lands.
struct User {
    QString token;
    QString uid;
    QString name;
    QSet<QString> roles;
    // The server's user data ("status", "reason", ...).
    QJsonObject data;
};

} // namespace zatra
