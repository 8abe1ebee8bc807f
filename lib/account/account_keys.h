#pragma once

#include <QString>

namespace zatra::account {

// Members of the status reply the account service reads.
namespace key {
inline const QString status = QStringLiteral("status");
inline const QString reason = QStringLiteral("reason");
inline const QString token = QStringLiteral("token");
inline const QString id = QStringLiteral("id");
inline const QString user = QStringLiteral("user");
inline const QString uid = QStringLiteral("uid");
inline const QString data = QStringLiteral("data");
inline const QString tokens = QStringLiteral("tokens");
} // namespace key

// Reasons the service gives, compared as exact texts.
namespace reason {
inline const QString ok = QStringLiteral("ok");
inline const QString notTime = QStringLiteral("not time");
inline const QString notFlow = QStringLiteral("not flow");
inline const QString invalidToken = QStringLiteral("invalid token");
inline const QString invalidUser = QStringLiteral("invalid user");
} // namespace reason

namespace path {
inline const QString status = QStringLiteral("/light/dispatch/v2?cmd=status");
inline const QString tokenDelete = QStringLiteral("/api/app/user/token/delete");
} // namespace path

namespace type {
inline const QString anonymous = QStringLiteral("anonymous");
inline const QString guest = QStringLiteral("guest");
inline const QString newUser = QStringLiteral("new");
inline const QString free = QStringLiteral("free");
inline const QString freePurchased = QStringLiteral("free_purchased");
} // namespace type

inline const QString userTypeProperty = QStringLiteral("user_type");
inline const QString nodeListFetchKey = QStringLiteral("node_list");
inline const QString unexpectedErrorKey = QStringLiteral("unexpected_error");

} // namespace zatra::account
