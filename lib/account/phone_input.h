#pragma once

#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace zatra {

// A phone number as the phone input gives it. Thin until the sign-in pages land.
struct PhoneInput {
    QString phoneNumber;
    QString isoCode;
    QString dialCode;

    bool operator==(const PhoneInput &other) const = default;
};

// None when the map has no "phone" or when "phone" already is a phone-input
// value; else one built from "phone", "isoCode" and "dialCode".
std::optional<PhoneInput> phoneNumberFromJson(const QVariantMap &map);

} // namespace zatra

Q_DECLARE_METATYPE(zatra::PhoneInput)
