#pragma once

#include <QString>
#include <QStringList>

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
inline const QString accesses = QStringLiteral("accesses");
} // namespace key

// States of a plan period that are listed, in lower case.
namespace period_state {
inline const QString enable = QStringLiteral("enable");
inline const QString disable = QStringLiteral("disable");
} // namespace period_state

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
inline const QString accesses = QStringLiteral("/light/dispatch/v2?cmd=accesses");
inline const QString guest = QStringLiteral("/api/v3/guest/get");
} // namespace path

namespace type {
inline const QString anonymous = QStringLiteral("anonymous");
inline const QString guest = QStringLiteral("guest");
inline const QString newUser = QStringLiteral("new");
inline const QString free = QStringLiteral("free");
inline const QString freePurchased = QStringLiteral("free_purchased");
} // namespace type

// Translation keys of the plan status views and notices.
namespace plan_text {
inline const QString timeLeft = QStringLiteral("time_left");
inline const QString dataLeft = QStringLiteral("data_left");
inline const QString daysDisplayPlus = QStringLiteral("days_display_plus");
inline const QString daysDisplay = QStringLiteral("days_display");
inline const QString dayUnit = QStringLiteral("day_unit");
inline const QString expiry = QStringLiteral("expiry");
inline const QString notApplicable = QStringLiteral("not_applicable");
inline const QString myPoint = QStringLiteral("my_point");
inline const QString planExpiredTitle = QStringLiteral("plan_expired_title");
inline const QString planExpiredMsg = QStringLiteral("plan_expired_msg");
inline const QString guestPlanExpiredTitle = QStringLiteral("guest_plan_expired_title");
inline const QString guestPlanExpiredMsg = QStringLiteral("guest_plan_expired_msg");
inline const QString expiryNotice = QStringLiteral("expiry_notice");
} // namespace plan_text

// The guest trial: remote switches and texts, the server's refusals, the
// request's members, the dialogs' texts and answers, and its event.
namespace guest {
inline const QString modeStatus = QStringLiteral("guest_mode_status");
inline const QString repeatStatus = QStringLiteral("guest_mode_repeat_status");
inline const QString switchOn = QStringLiteral("on");
inline const QString successMsg = QStringLiteral("guest_mode_success_msg");
inline const QString offMsg = QStringLiteral("guest_mode_off_msg");
inline const QString limitReached = QStringLiteral("guest_mode_limit_reached");
inline const QString overLimit = QStringLiteral("over limit guest");
inline const QString event = QStringLiteral("guest_mode");
inline const QString placement = QStringLiteral("guest");
namespace answer {
inline const QString login = QStringLiteral("login");
inline const QString code = QStringLiteral("code");
inline const QString guest = QStringLiteral("guest");
} // namespace answer
} // namespace guest

// Remote keys of the account input rules, with their built-in patterns.
namespace input {
inline const QString invalidInputRegex = QStringLiteral("invalid_input_regex");
inline const QString phoneFormattingRegex = QStringLiteral("phone_formatting_regex");
inline const QString phoneRegex = QStringLiteral("phone_regex");
inline const QString emailRegex = QStringLiteral("email_regex");
inline const QString phonePrepend = QStringLiteral("phone_prepend");
inline const QString emailWhitelist = QStringLiteral("email_whitelist");
inline const QString defaultInvalidInput = QStringLiteral("[#&;]");
inline const QString defaultPhoneFormatting = QStringLiteral("^(?:\\D*8\\D*6)|\\D");
inline const QString defaultPhone = QStringLiteral("^(?:\\+\\s*)?(?:\\d\\s*){1,16}$");
inline const QString defaultEmail = QStringLiteral("^\\w+(?:[-+.]\\w+)*@\\w+(?:[-.]\\w+)*\\.\\w+(?:[-.]\\w+)*$");
inline const QString defaultPhonePrepend = QStringLiteral("86");
} // namespace input

// The phone input: remote keys, the built-in picker order and the search label.
namespace phone {
inline const QString countries = QStringLiteral("phone_countries");
inline const QString countriesPriority = QStringLiteral("phone_countries_priority");
inline const QString defaultIsoCode = QStringLiteral("default_iso_code");
inline const QString defaultCountries = QStringLiteral("CN");
inline const QStringList builtInPriority{QStringLiteral("CN"), QStringLiteral("HK"), QStringLiteral("TW"),
                                         QStringLiteral("JP"), QStringLiteral("US"), QStringLiteral("KR"),
                                         QStringLiteral("GB"), QStringLiteral("AU"), QStringLiteral("CA")};
inline const QString searchLabel = QStringLiteral("country_dial_code_search");
// Members of a phone number's route-extra form.
inline const QString extraPhone = QStringLiteral("phone");
inline const QString extraIsoCode = QStringLiteral("isoCode");
inline const QString extraDialCode = QStringLiteral("dialCode");
} // namespace phone

inline const QString userTypeProperty = QStringLiteral("user_type");
inline const QString nodeListFetchKey = QStringLiteral("node_list");
inline const QString unexpectedErrorKey = QStringLiteral("unexpected_error");
// The plan catalogue's fetch key; a kind follows it ("planspoint").
inline const QString plansFetchKey = QStringLiteral("plans");
inline const QString pointPlanKind = QStringLiteral("point");

} // namespace zatra::account
