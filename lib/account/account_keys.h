/*
 * Gathers the fixed words of the account code: reply members, request paths and fields, server
 * reasons, remote configuration keys, translation keys, route extras and event names. It holds no
 * logic; other files compare with these constants, look texts up by them or join them into longer
 * keys. A changed spelling therefore still compiles and shows up as a lookup or comparison that
 * fails at run time. Nested namespaces keep apart words that are spelled alike but serve different
 * purposes, so take a constant from the group of the feature at hand.
 */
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
// A member apart from the singular token above; exchanging the two compiles and simply reads the
// wrong member.
inline const QString tokens = QStringLiteral("tokens");
inline const QString accesses = QStringLiteral("accesses");
inline const QString method = QStringLiteral("method");
inline const QString prices = QStringLiteral("prices");
} // namespace key

// States of a plan period that are listed, in lower case.
namespace period_state {
// QString's == is case-sensitive, so a state that arrives in another case has to be lower-cased
// before it is compared with these.
inline const QString enable = QStringLiteral("enable");
inline const QString disable = QStringLiteral("disable");
} // namespace period_state

// Reasons the service gives, compared as exact texts.
namespace reason {
inline const QString ok = QStringLiteral("ok");
// Written with a blank, not an underscore, unlike the translation keys further down; an exact
// comparison depends on it.
inline const QString notTime = QStringLiteral("not time");
inline const QString notFlow = QStringLiteral("not flow");
} // namespace reason

namespace path {
// The dispatch paths already contain a "?", so a further query parameter has to be joined with
// "&". They share one path and differ in the value of cmd alone.
inline const QString status = QStringLiteral("/light/dispatch/v2?cmd=status");
inline const QString tokenDelete = QStringLiteral("/api/app/user/token/delete");
inline const QString accountDelete = QStringLiteral("/api/app/user/delete");
inline const QString planSwitch = QStringLiteral("/api/app/user_plan/switch");
inline const QString accesses = QStringLiteral("/light/dispatch/v2?cmd=accesses");
inline const QString price = QStringLiteral("/light/dispatch/v2?cmd=price");
inline const QString pointsHistory = QStringLiteral("/api/app/user/points_history");
inline const QString guest = QStringLiteral("/api/v3/guest/get");
// The code request's path: "change" follows for a new password, then the version.
inline const QString verificationCode = QStringLiteral("/light/email/verifywithapp");
// Has no slash of its own, so it runs straight on from the path: a new password uses
// "/light/email/verifywithappchange/v2", a registration "/light/email/verifywithapp/v2".
inline const QString verificationChange = QStringLiteral("change");
inline const QString verificationVersion = QStringLiteral("/v2");
inline const QString signUp = QStringLiteral("/light/dispatch/v2?cmd=signup_verify");
// The change command of the dispatch path, not to be confused with verificationChange, which is a
// piece of the code request's path.
inline const QString passwordChange = QStringLiteral("/light/dispatch/v2?cmd=change");
inline const QString signIn = QStringLiteral("/light/dispatch/v2?cmd=signin");
inline const QString accountCheck = QStringLiteral("/light/dispatch/v2?cmd=catuser");
inline const QString checkIn = QStringLiteral("/light/dispatch/v2?cmd=checkin");
} // namespace path

namespace type {
inline const QString anonymous = QStringLiteral("anonymous");
inline const QString guest = QStringLiteral("guest");
// Named newUser because "new" is a C++ keyword; the text itself is the bare word.
inline const QString newUser = QStringLiteral("new");
inline const QString free = QStringLiteral("free");
// Begins with the text of free, so the two have to be told apart by comparing whole words; a
// startsWith test for "free" would take in both.
inline const QString freePurchased = QStringLiteral("free_purchased");
} // namespace type

// Translation keys of the plan status views and notices.
namespace plan_text {
inline const QString timeLeft = QStringLiteral("time_left");
inline const QString dataLeft = QStringLiteral("data_left");
inline const QString daysDisplayPlus = QStringLiteral("days_display_plus");
// A key of its own beside daysDisplayPlus, not a fallback list like plan_switch::daysRemain; code
// that wants one to stand in for the other has to name both.
inline const QString daysDisplay = QStringLiteral("days_display");
inline const QString dayUnit = QStringLiteral("day_unit");
inline const QString expiry = QStringLiteral("expiry");
inline const QString notApplicable = QStringLiteral("not_applicable");
inline const QString myPoint = QStringLiteral("my_point");
inline const QString planExpiredTitle = QStringLiteral("plan_expired_title");
inline const QString planExpiredMsg = QStringLiteral("plan_expired_msg");
// The guest pair repeats the two keys above with "guest_" in front, so the title and the message
// have to be picked from the same pair.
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
// Begins with the same words as registration::reason::overLimit and overLimitUsers. The three mean
// different limits, so the whole text has to be compared, not its start.
inline const QString overLimit = QStringLiteral("over limit guest");
inline const QString event = QStringLiteral("guest_mode");
// The same word as type::guest and answer::guest, kept apart because this one names an ad
// placement; changing one must not carry the others along.
inline const QString placement = QStringLiteral("guest");
namespace answer {
inline const QString login = QStringLiteral("login");
inline const QString code = QStringLiteral("code");
inline const QString guest = QStringLiteral("guest");
} // namespace answer
} // namespace guest

// The daily check-in: its remote switch and texts, the server's refusals, the
// event with its types, the ad placement, the free plan periods it grants and
// the translation keys of the button and its dialogs.
namespace check_in {
inline const QString status = QStringLiteral("checkin_status");
inline const QString switchOn = QStringLiteral("on");
inline const QString successMsg = QStringLiteral("checkin_success_msg");
inline const QString offMsg = QStringLiteral("checkin_off_msg");
inline const QString notAccess = QStringLiteral("not access");
// The spelling varies between neighbours: "checkin" here and in the placement, "check_in" as the
// event and the label, "checked in" as an event type. None can be derived from another.
inline const QString alreadyCheckIn = QStringLiteral("already checkin");
inline const QString event = QStringLiteral("check_in");
inline const QString typeNotNeeded = QStringLiteral("not needed");
inline const QString typeCheckedIn = QStringLiteral("checked in");
inline const QString placement = QStringLiteral("checkin");
// Spelled like type::free, but this describes a plan period and not a user.
inline const QString periodType = QStringLiteral("free");
namespace text {
inline const QString label = QStringLiteral("check_in");
inline const QString notNeededTitle = QStringLiteral("checkin_not_needed_title");
inline const QString notNeededMsg = QStringLiteral("checkin_not_needed_msg");
inline const QString checkedInTitle = QStringLiteral("checked_in_title");
inline const QString checkedInMsg = QStringLiteral("checked_in_msg");
inline const QString failedTitle = QStringLiteral("checkin_failed_title");
inline const QString successTitle = QStringLiteral("checkin_success_title");
inline const QString offTitle = QStringLiteral("checkin_off_title");
} // namespace text
} // namespace check_in

// Remote keys of the account input rules, with their built-in patterns.
namespace input {
// The constants down to emailWhitelist are keys to look up, and those whose names begin with
// default are the values used when the configuration has none. Editing a default therefore changes
// nothing where the remote key is set.
inline const QString invalidInputRegex = QStringLiteral("invalid_input_regex");
inline const QString phoneFormattingRegex = QStringLiteral("phone_formatting_regex");
inline const QString phoneRegex = QStringLiteral("phone_regex");
inline const QString emailRegex = QStringLiteral("email_regex");
inline const QString phonePrepend = QStringLiteral("phone_prepend");
inline const QString emailWhitelist = QStringLiteral("email_whitelist");
// One such character anywhere is enough for a match. In a URL "#" starts the fragment and "&"
// separates the pairs of a query, so "a&b" would be read as two parts.
inline const QString defaultInvalidInput = QStringLiteral("[#&;]");
// The first alternative is tied to the start of the text and can match once; the second takes each
// remaining non-digit. "+86 (10) 55" loses "+86", then the blanks and brackets, and leaves "1055".
// "18600" stays whole, because a digit other than 8 comes first, while "8612" is cut to "12".
inline const QString defaultPhoneFormatting = QStringLiteral("^(?:\\D*8\\D*6)|\\D");
// A typed country prefix counts towards the 16 digits. "+86 123 456" matches with 8 digits;
// "12-34" does not, since only white space may stand between digits, and neither does " 12",
// because no blank is allowed before the first digit or "+".
inline const QString defaultPhone = QStringLiteral("^(?:\\+\\s*)?(?:\\d\\s*){1,16}$");
inline const QString defaultEmail = QStringLiteral("^\\w+(?:[-+.]\\w+)*@\\w+(?:[-.]\\w+)*\\.\\w+(?:[-.]\\w+)*$");
// Has no "+", because it becomes part of the account name. It belongs with defaultPhoneFormatting,
// which removes a typed 86 first; changing one without the other would double the prefix or lose
// it.
inline const QString defaultPhonePrepend = QStringLiteral("86");
} // namespace input

// The phone input: remote keys, the built-in picker order and the search label.
namespace phone {
inline const QString countries = QStringLiteral("phone_countries");
inline const QString countriesPriority = QStringLiteral("phone_countries_priority");
// A key to look up, in spite of its name; of the neighbours it is defaultCountries that holds an
// actual country code.
inline const QString defaultIsoCode = QStringLiteral("default_iso_code");
inline const QString defaultCountries = QStringLiteral("CN");
// The sequence carries meaning, as it is the picker's built-in order: moving an entry changes what
// the user sees first. The entries are two-letter ISO country codes in upper case.
inline const QStringList builtInPriority{QStringLiteral("CN"), QStringLiteral("HK"), QStringLiteral("TW"),
                                         QStringLiteral("JP"), QStringLiteral("US"), QStringLiteral("KR"),
                                         QStringLiteral("GB"), QStringLiteral("AU"), QStringLiteral("CA")};
inline const QString searchLabel = QStringLiteral("country_dial_code_search");
// Members of a phone number's route-extra form.
inline const QString extraPhone = QStringLiteral("phone");
// The route-extra members are in camel case, unlike the underscored keys around them, and whoever
// writes the form and whoever reads it must agree on that.
inline const QString extraIsoCode = QStringLiteral("isoCode");
inline const QString extraDialCode = QStringLiteral("dialCode");
} // namespace phone

// The requests that register, set a password and sign in: page types, account
// kinds, the fields sent, the server's reasons and the message keys.
namespace registration {
// Besides being a page type, this word is built into translation keys: AccountEntryPage turns it
// into "code_email_register_title" and the like. Changing it would move those lookups to other
// keys as well.
inline const QString pageRegister = QStringLiteral("register");
inline const QString pagePassSet = QStringLiteral("pass_set");
// AccountEntryPage uses this as the mode word inside translation keys and as the value to compare
// with the remote default_register_method, so the translations and the configuration both depend
// on it.
inline const QString kindPhone = QStringLiteral("phone");
inline const QString kindEmail = QStringLiteral("email");
// The entry page does not use this constant for its label; it joins kindEmail and "_or_phone" to
// the same text, so the two places have to be kept in step.
inline const QString kindEmailOrPhone = QStringLiteral("email_or_phone");
namespace field {
inline const QString name = QStringLiteral("name");
inline const QString type = QStringLiteral("type");
inline const QString password = QStringLiteral("password");
inline const QString invitationCode = QStringLiteral("invitation_code");
// The wire name is shorter than the constant's, as it also is for tokenId, which is sent as "tid";
// look for the text and not the C++ name when reading a request.
inline const QString source = QStringLiteral("src");
inline const QString code = QStringLiteral("code");
inline const QString newsletter = QStringLiteral("newsletter");
inline const QString tokenId = QStringLiteral("tid");
inline const QString deviceModel = QStringLiteral("device_model");
inline const QString deviceName = QStringLiteral("device_name");
inline const QString deviceOsVersion = QStringLiteral("device_os_version");
} // namespace field
namespace reason {
// The unusual spelling is part of the text that is compared. Writing the word the usual way would
// stop the comparison from matching.
inline const QString alreadyExists = QStringLiteral("already exsited");
// Several replies with one meaning. Membership tests the whole text, so each variant needs its own
// entry, and the bare "not found" does not cover the longer ones.
inline const QStringList notFound{QStringLiteral("not found"), QStringLiteral("not found email"), QStringLiteral("not found phone")};
inline const QString invalidUserOrPassword = QStringLiteral("invalid user or password");
inline const QStringList notAccepted{QStringLiteral("invalid email"), QStringLiteral("invalid phone")};
// The unspecific "server timeout" and "timeout" are entries of their own for the same reason: a
// list lookup does not match parts of a text.
inline const QStringList serverTimeout{QStringLiteral("email server timeout"), QStringLiteral("phone server timeout"),
                                       QStringLiteral("sms server timeout"), QStringLiteral("server timeout"), QStringLiteral("timeout")};
inline const QString invalidCode = QStringLiteral("invalid code");
// Starts like the entries of notFound but is not one of them; testing for the beginning "not
// found" would report a missing source as a missing account.
inline const QString notFoundSource = QStringLiteral("not found source");
inline const QString overLimitUsers = QStringLiteral("over limit users");
inline const QString invalidLink = QStringLiteral("invalid link");
// Too many codes asked for: passed on as it is, the pages word it.
inline const QString overLimit = QStringLiteral("over limit");
} // namespace reason
// Message keys; "%1" stands for the account kind.
namespace text {
inline const QString invalidCharacter = QStringLiteral("invalid_character");
inline const QString passInvalidLength = QStringLiteral("pass_invalid_length");
inline const QString codeInvalid = QStringLiteral("verification_code_invalid");
inline const QString referralInvalid = QStringLiteral("referral_code_invalid");
inline const QString registrationLimit = QStringLiteral("device_registration_limit_reached");
inline const QString deviceLimit = QStringLiteral("device_limit_reached");
// Ordered from the specific to the general: with the kind "email" the keys are "email_invalid" and
// then "account_invalid". Reversed, the general text would hide the specific one wherever both are
// translated.
inline const QStringList invalid{QStringLiteral("%1_invalid"), QStringLiteral("account_invalid")};
inline const QStringList invalidLength{QStringLiteral("%1_invalid_length"), QStringLiteral("account_invalid_length")};
inline const QStringList exists{QStringLiteral("%1_exist"), QStringLiteral("account_exist")};
inline const QStringList notFound{QStringLiteral("%1_not_found"), QStringLiteral("account_not_found")};
inline const QStringList notAccepted{QStringLiteral("%1_not_accepted"), QStringLiteral("account_not_accepted")};
inline const QStringList serverTimeout{QStringLiteral("%1_verification_server_timeout"), QStringLiteral("verification_server_timeout")};
inline const QStringList registerRequired{QStringLiteral("%1_register_required_fields"), QStringLiteral("register_required_fields")};
// Entries with and without "%1" stand side by side, so code that fills in the kind has to leave
// the fixed ones as they are. The last one is borrowed from registering and serves when no text
// about setting a password exists.
inline const QStringList passSetRequired{QStringLiteral("email_or_phone_pass_set_required_fields"),
                                         QStringLiteral("%1_pass_set_required_fields"), QStringLiteral("pass_set_required_fields"),
                                         QStringLiteral("register_required_fields")};
// The wording for either kind comes first here, ahead of the one for a single kind, so the order
// differs from the lists above.
inline const QStringList loginRequired{QStringLiteral("email_or_phone_login_required_fields"), QStringLiteral("%1_login_required_fields"),
                                       QStringLiteral("login_required_fields")};
inline const QStringList credentialInvalid{QStringLiteral("%1_login_credential_invalid"), QStringLiteral("login_credential_invalid")};
} // namespace text
// Names and passwords the service takes, in characters; codes and the source word it keeps.
inline constexpr int minLength = 6;
// Shared by names and passwords, so changing the limit for one changes it for the other too.
inline constexpr int maxLength = 32;
inline constexpr int sourceLimit = 200;
} // namespace registration

// The account entry page: its remote switches and texts.
namespace entry {
// phoneRegistrationOffered wants exactly switchOn here; "On", "true" or a missing value leaves
// phone registration off.
inline const QString phoneRegisterStatus = QStringLiteral("phone_register_status");
// Compared with registration::kindPhone; another value, or none, opens the page in e-mail mode. It
// is not consulted when the route's arguments already name a mode.
inline const QString defaultRegisterMethod = QStringLiteral("default_register_method");
inline const QString switchOn = QStringLiteral("on");
// Label of the entry button until a code has been sent; from then on rebuildPage shows nextStep,
// and the button opens the register step.
inline const QString codeSend = QStringLiteral("code_send");
inline const QString nextStep = QStringLiteral("next_step");
inline const QString hasAccount = QStringLiteral("has_account");
// The translation key of the link's text; the page it leads to comes from route_names::login.
inline const QString login = QStringLiteral("login");
// Shown as the message of a popup whose title is codeSendFailed, and only for the over-limit
// reason; other failures bring their own message.
inline const QString codeOverLimit = QStringLiteral("code_over_limit");
inline const QString codeSendFailed = QStringLiteral("code_send_failed");
// Members of the route extras it reads and hands on.
inline const QString extraType = QStringLiteral("type");
// Sent as an empty text in phone mode, where the number travels under account::phone::extraPhone
// instead.
inline const QString extraName = QStringLiteral("name");
// Carries the name of the route the user came from. AccountEntryPage compares it with
// route_names::login to choose between closing itself and opening a login page.
inline const QString extraPrev = QStringLiteral("prev");
} // namespace entry

// The register and set-password page: its texts, attribution keys, events and placement.
namespace signup {
inline const QString channel = QStringLiteral("channel");
inline const QString referralKey = QStringLiteral("u");
// The suffixes bring their own underscore, so they are joined directly to a stem: "register" and
// "_title" give "register_title".
inline const QString titleSuffix = QStringLiteral("_title");
inline const QString buttonSuffix = QStringLiteral("_button");
// AccountEntryPage spells this suffix, orPhoneSuffix and both placeholder keys as literals of its
// own. A change here does not reach that page, so both places have to be edited.
inline const QString numberSuffix = QStringLiteral("_number");
inline const QString orPhoneSuffix = QStringLiteral("_or_phone");
inline const QString phoneHint = QStringLiteral("placeholder_phone");
inline const QString emailHint = QStringLiteral("placeholder_email");
inline const QString passHint = QStringLiteral("placeholder_pass");
inline const QString codeHint = QStringLiteral("placeholder_verification_code");
inline const QString referralHint = QStringLiteral("placeholder_referral_code");
inline const QString password = QStringLiteral("password");
// The spelling is the key's own and occurs again in login::visibilityToggle. A correction would
// have to be made in both constants and in the translations together, or the lookup misses.
inline const QString visibilityToggle = QStringLiteral("password_visiblility_toggle");
inline const QString code = QStringLiteral("verification_code");
inline const QString notReceived = QStringLiteral("code_not_receive");
inline const QString resend = QStringLiteral("code_resend");
inline const QString secondUnit = QStringLiteral("second_unit");
inline const QString referralField = QStringLiteral("referral_code_field");
inline const QString optionalVariable = QStringLiteral("optional");
// The same text as optionalVariable with another role: this one is a translation key, the other
// the name of a variable inside a text.
inline const QString optional = QStringLiteral("optional");
inline const QString agreement = QStringLiteral("signup_agreement_checkbox");
inline const QString registerFailed = QStringLiteral("register_failed");
inline const QString passSetFailed = QStringLiteral("pass_set_failed");
inline const QString registerSuccessTitle = QStringLiteral("register_success_title");
// Also the remote key whose non-empty text replaces it.
inline const QString successMsg = QStringLiteral("register_success_msg");
inline const QString registerSuccessButton = QStringLiteral("register_success_button");
// "succuss" is part of all three pass_set keys and has to equal the spelling in the translations.
inline const QString passSetSuccessTitle = QStringLiteral("pass_set_succuss_title");
inline const QString passSetSuccessMsg = QStringLiteral("pass_set_succuss_msg");
inline const QString passSetSuccessButton = QStringLiteral("pass_set_succuss_button");
inline const QString signUpEvent = QStringLiteral("sign_up");
inline const QString loginEvent = QStringLiteral("login");
// Written out in full and not built from the account kinds, so a change to kindEmail or kindPhone
// does not alter what the events report.
inline const QString emailNewPass = QStringLiteral("email - new pass");
inline const QString phoneNewPass = QStringLiteral("phone - new pass");
inline const QString unknownNewPass = QStringLiteral("unknown - new pass");
inline const QString signupPlacement = QStringLiteral("signup");
} // namespace signup

// Secure-storage keys of the last sign-in's name and password.
namespace secure {
// Values already stored are found by these names alone. After a renaming, the name and password
// saved earlier would no longer be found under the new keys.
inline const QString username = QStringLiteral("username");
inline const QString password = QStringLiteral("password");
} // namespace secure

// The account page and the deletion it offers: the remote switch, the
// badges by user type, the texts and the event.
namespace account_page {
inline const QString deletionStatus = QStringLiteral("acc_deletion_status");
inline const QString vipType = QStringLiteral("vip");
inline const QString regularType = QStringLiteral("regular");
// A relative path without a ":/" prefix, so what it finds depends on how the loading code resolves
// it.
inline const QString vipBadge = QStringLiteral("assets/images/icons/vip_badge.png");
inline const QString regularBadge = QStringLiteral("assets/images/icons/regular_badge.png");
// Joined to a user type to form a key, as in "vip" and "_user" giving "vip_user".
inline const QString typeSuffix = QStringLiteral("_user");
inline const QString title = QStringLiteral("my_account_title");
inline const QString greeting = QStringLiteral("user_greeting");
// The name of a variable inside the greeting text. It is spelled like secure::username, which is a
// storage key and has nothing to do with it.
inline const QString usernameVariable = QStringLiteral("username");
inline const QString deleteButton = QStringLiteral("delete_account");
inline const QString deletionTitle = QStringLiteral("acc_deletion_title");
inline const QString deletionMsg = QStringLiteral("acc_deletion_msg");
inline const QString deleteConfirm = QStringLiteral("delete");
inline const QString successTitle = QStringLiteral("acc_deletion_success_title");
inline const QString errorTitle = QStringLiteral("acc_deletion_error_title");
inline const QString errorMsg = QStringLiteral("acc_deletion_error_msg");
inline const QString event = QStringLiteral("delete_acc");
inline const QString eventValue = QStringLiteral("value");
// The request's fields, uid first.
inline const QString uidField = QStringLiteral("uid");
inline const QString tokenField = QStringLiteral("token");
} // namespace account_page

// The plan switch on the account page: the request's field, the texts with
// their variables and the event.
namespace plan_switch {
inline const QString oidField = QStringLiteral("oid");
inline const QString title = QStringLiteral("my_plan");
inline const QString planColumn = QStringLiteral("plan");
inline const QString payTimeColumn = QStringLiteral("pay_time");
// In Qt's date formats "MM" is the month and "mm" the minutes, so the case matters; the doubled
// letters pad to two digits, which makes March "03".
inline const QString datePattern = QStringLiteral("yyyy/MM/dd");
// Tried in order, the "plus" wording first; the plain key serves when the first has no
// translation.
inline const QStringList daysRemain{QStringLiteral("plan_switch_days_remain_plus"), QStringLiteral("plan_switch_days_remain")};
inline const QString device = QStringLiteral("plan_device");
inline const QString devicePlural = QStringLiteral("plan_device_plural");
inline const QString countVariable = QStringLiteral("count");
inline const QString confirmTitle = QStringLiteral("plan_switch_title");
// Starts with "switch_plan" where the neighbouring keys start with "plan_switch", so these keys
// cannot be put together from a common prefix.
inline const QString confirmBody = QStringLiteral("switch_plan_confirm_body");
inline const QString successTitle = QStringLiteral("plan_switch_success_title");
inline const QString failedTitle = QStringLiteral("plan_switch_failed_title");
inline const QString event = QStringLiteral("switch_plan");
} // namespace plan_switch

// The points history: the reply's list, an entry's members (the last three
// the app adds), its types and their activity texts, and the page's texts.
namespace history {
inline const QString entries = QStringLiteral("points_histories");
inline const QString created = QStringLiteral("created");
inline const QString desc = QStringLiteral("desc");
inline const QString type = QStringLiteral("type");
inline const QString points = QStringLiteral("points");
inline const QString name = QStringLiteral("name");
// This member, activity and activityItem are added to the same entry that holds the reply's
// members, so their names must stay different from those above.
inline const QString date = QStringLiteral("date");
inline const QString activity = QStringLiteral("activity");
inline const QString activityItem = QStringLiteral("activityItem");
// In lower case, unlike the country code "CN" in the phone group; a case-sensitive lookup with the
// other spelling would fail.
inline const QString fallbackLanguage = QStringLiteral("cn");
// The four types pair in order with the four texts below: referral with history_user_signup,
// redeem with history_redeem, referee_buy with referee_buy_desc and adjustment with
// point_adjustment_desc. No common rule turns a type into its key, so a new type needs a text
// constant as well.
inline const QString typeReferral = QStringLiteral("referral");
inline const QString typeRedeem = QStringLiteral("redeem");
inline const QString typeRefereeBuy = QStringLiteral("referee_buy");
inline const QString typeAdjustment = QStringLiteral("adjustment");
inline const QString userSignup = QStringLiteral("history_user_signup");
inline const QString redeem = QStringLiteral("history_redeem");
inline const QString refereeBuy = QStringLiteral("referee_buy_desc");
inline const QString adjustment = QStringLiteral("point_adjustment_desc");
inline const QString itemVariable = QStringLiteral("item");
inline const QString title = QStringLiteral("history_title");
inline const QString dateColumn = QStringLiteral("history_date");
inline const QString activityColumn = QStringLiteral("history_activity");
// The key says balance although the constant speaks of points; search the translations for the
// key's text.
inline const QString pointsColumn = QStringLiteral("history_balance");
inline const QString datePattern = QStringLiteral("yyyy/MM/dd");
} // namespace history
// The login page: its texts, extras, event and ad.
namespace login {
// A list of one, in the same form as the fallback lists below, so that another key can be added
// without changing the type.
inline const QStringList title{QStringLiteral("login_title")};
inline const QStringList nameLabel{QStringLiteral("email_or_phone"), QStringLiteral("email")};
// recovery and recoveryMsg list their variants in the same order, username before user. Keep them
// parallel, so that the link and its message come from the same wording.
inline const QStringList recovery{QStringLiteral("username_recovery"), QStringLiteral("user_recovery")};
inline const QStringList recoveryMsg{QStringLiteral("username_recovery_msg"), QStringLiteral("user_recovery_msg")};
inline const QStringList nameHint{QStringLiteral("placeholder_email_or_phone"), QStringLiteral("placeholder_email")};
inline const QString password = QStringLiteral("password");
inline const QString passRecovery = QStringLiteral("pass_recovery");
inline const QString passwordHint = QStringLiteral("placeholder_pass");
inline const QString visibilityToggle = QStringLiteral("password_visiblility_toggle");
inline const QString button = QStringLiteral("login_button");
inline const QString haveNoAccount = QStringLiteral("have_no_account");
inline const QString registerLink = QStringLiteral("login_register");
inline const QString failed = QStringLiteral("login_failed");
inline const QString event = QStringLiteral("login");
inline const QString eventMethod = QStringLiteral("method");
inline const QString methodUnknown = QStringLiteral("unknown");
inline const QString placement = QStringLiteral("login");
// Members of the extras it hands on.
inline const QString extraTokens = QStringLiteral("tokens");
// The same word as event and placement above, but a member of the route extras; the three can
// change independently.
inline const QString extraLogin = QStringLiteral("login");
} // namespace login

// The devices page: its texts, the entry members it reads and its event.
namespace devices {
inline const QString title = QStringLiteral("device_unbind_title");
inline const QString device = QStringLiteral("device");
inline const QString actions = QStringLiteral("device_actions");
inline const QString unknownDevice = QStringLiteral("unknown_device");
inline const QString lastUsedText = QStringLiteral("device_last_used");
inline const QString unavailable = QStringLiteral("_unavailable");
inline const QString currentDevice = QStringLiteral("current_device");
inline const QString limitReached = QStringLiteral("device_limit_release_one");
inline const QString unbind = QStringLiteral("unbind");
inline const QString unbindError = QStringLiteral("unbind_error_title");
inline const QString event = QStringLiteral("device_unbind");
inline const QString eventType = QStringLiteral("type");
// Together with maxReached a value for the event's "type" member: words to be reported, with
// blanks, and not translation keys.
inline const QString byUser = QStringLiteral("user action");
inline const QString maxReached = QStringLiteral("max reached");
namespace entry {
inline const QString id = QStringLiteral("id");
inline const QString device = QStringLiteral("device");
inline const QString platform = QStringLiteral("platform");
// The names of this member, model and osVersion are the same words that registration::field uses
// for sending; here they are read from a device's entry.
inline const QString name = QStringLiteral("device_name");
inline const QString model = QStringLiteral("device_model");
inline const QString osVersion = QStringLiteral("device_os_version");
inline const QString lastUsed = QStringLiteral("last_used");
inline const QString loading = QStringLiteral("loading");
} // namespace entry
} // namespace devices

inline const QString userTypeProperty = QStringLiteral("user_type");
inline const QString nodeListFetchKey = QStringLiteral("node_list");
inline const QString unexpectedErrorKey = QStringLiteral("unexpected_error");
// Added to the failure of a request whose answer was lost on the way.
inline const QString mayHaveGoneThroughKey = QStringLiteral("action_may_have_gone_through");
// The plan catalogue's fetch key; a kind follows it ("planspoint").
inline const QString plansFetchKey = QStringLiteral("plans");
// Follows plansFetchKey without a separator, so a new kind should be chosen so that the joined key
// cannot be mistaken for another fetch key.
inline const QString pointPlanKind = QStringLiteral("point");

} // namespace zatra::account
