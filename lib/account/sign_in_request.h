#pragma once

#include "account/registration_requests.h"
#include "account/user.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace zatra {

class ApiClient;

struct SignInRequest {
    // As the server knows it (accountNameFor of what was typed, or a name just registered).
    AccountName account;
    QString password;
    // The device whose token the sign-in releases; none or empty: none.
    std::optional<QString> tokenId;
};

// Signs in with the device's model, name and system version. Raises
// AccountError with the required-fields message for an empty name or
// password, with the reason's message for a refusal, RefusedReply for a
// reply with a member of the wrong type, ApiException for transport and
// HTTP failures.
QCoro::Task<User> fetchSignIn(ApiClient &client, SignInRequest request);

// The account check before a sign-in, for a name as typed: empty when the
// account may sign in, the server's devices ("tokens" maps with their "id")
// when its device limit is reached. Raises AccountError with the
// required-fields or invalid-character message before sending anything, with
// the reason's message for a refusal; ApiException for transport and HTTP failures.
QCoro::Task<QList<QVariantMap>> fetchAccountCheck(ApiClient &client, QString password, QString name);

// Raises what a raw dispatcher reply says went wrong: ApiException for an
// "error" answer, else AccountError with the message messageFor gives the
// reason (empty without a reason text). Returns on "status" "ok".
void checkAccountReply(const QJsonObject &reply, const std::function<QString(const QString &reason)> &messageFor);

// The message of a refused account check or sign-in (kind: "phone" or "email").
QString signInReasonMessage(const QString &reason, const QString &kind);

// translateFirst of keys with "%1" replaced by kind.
QString kindMessage(const QStringList &keys, const QString &kind);

} // namespace zatra
