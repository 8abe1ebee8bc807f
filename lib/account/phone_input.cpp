#include "account/phone_input.h"

namespace zatra {

std::optional<PhoneInput> phoneNumberFromJson(const QVariantMap &map)
{
    const QVariant phone = map.value(QStringLiteral("phone"));
    if (!phone.isValid() || phone.isNull() || phone.metaType() == QMetaType::fromType<PhoneInput>()) return std::nullopt;
    return PhoneInput{phone.toString(), map.value(QStringLiteral("isoCode")).toString(), map.value(QStringLiteral("dialCode")).toString()};
}

} // namespace zatra
