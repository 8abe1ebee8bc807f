#pragma once

#include "account/user.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace zatra {

class ApiClient;

// The server's account name and kind ("phone" or "email") for a name.
struct AccountName {
    QString name;
    QString type;
};

// A login name typed into an e-mail-or-phone field: a phone number becomes
// its phone account name with kind "phone", anything else stays as typed
// (trimmed) with kind "email".
AccountName accountNameFor(const QString &typed);

struct CodeRequest {
    QString name;
    // "register"; any other text asks for a new password's code.
    QString pageType;
    // The name is a phone name already (digits, country code first).
    bool isPhone = false;
};

struct SignUpRequest {
    QString name;
    QString password;
    QString code;
    // Empty: no inviter.
    QString referral;
    bool isPhone = false;
    bool newsletter = false;
    // In place of the app's own channel word.
    std::optional<QString> channel;
};

struct PasswordChange {
    QString name;
    QString password;
    QString code;
};

// Each request checks its input first (nothing is sent for input it refuses)
// and raises AccountError with the user's message, ApiException for a
// transport or HTTP failure, or RefusedReply for a sign-in reply with a
// member of the wrong type. Every typed value travels as its own query field.

// Completes once the service has sent a code.
QCoro::Task<> fetchVerificationCode(ApiClient &client, CodeRequest request);
// Creates the account, then signs in to it; gives the sign-in's user.
QCoro::Task<User> fetchSignUp(ApiClient &client, SignUpRequest request);
// Sets the password, then signs in with it; gives the sign-in's user.
QCoro::Task<User> fetchPasswordChange(ApiClient &client, PasswordChange request);

} // namespace zatra
