#pragma once

#include "account/phone_input.h"

#include <QList>
#include <QMetaType>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace zatra {

struct LoginArguments {
    std::optional<QString> name;
    std::optional<QString> password;
    QString prev;
};

struct AccountEntryArguments {
    QString type;
    QString name;
    QString prev;
    std::optional<PhoneValue> phone;
    std::optional<bool> isPhone;
};

struct RegisterArguments {
    QString type;
    QString name;
    QString prev;
    std::optional<PhoneValue> phone;
    std::optional<bool> isPhone;
    std::optional<QString> code;
    std::optional<QString> referral;
    std::optional<bool> sub;
};

// The devices page's sign-in callback, passed in an extra map under "login".
using DevicesLogin = std::function<QCoro::Task<>(std::optional<QString>)>;
struct DevicesLoginCallback {
    DevicesLogin call;
};

struct DevicesArguments {
    std::optional<QList<QVariantMap>> tokens;
    DevicesLogin login;
};

// Registers the account folder's pages with the page registry.
void registerAccountPages();

} // namespace zatra

Q_DECLARE_METATYPE(zatra::DevicesLoginCallback)
