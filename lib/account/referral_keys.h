#pragma once

#include <QString>

namespace zatra::account {

// The points exchange: its request's fields and the refusal the page words itself.
namespace exchange {
inline const QString path = QStringLiteral("/light/dispatch/v2?cmd=exchange");
inline const QString award = QStringLiteral("award");
inline const QString awardFive = QStringLiteral("five");
inline const QString pid = QStringLiteral("pid");
inline const QString notEnoughScore = QStringLiteral("not enough score");
// A point plan's price in its "price" object, in tenths.
inline const QString pricePoints = QStringLiteral("points");
} // namespace exchange

// The referral page and its share sheet: the remote link, the link's field,
// the image's file, the event with its methods, the ad and the texts.
namespace referral {
inline const QString linkKey = QStringLiteral("referral_link");
inline const QString uidField = QStringLiteral("u");
inline const QString imageFile = QStringLiteral("zatra_qr_code.png");
inline const QString placement = QStringLiteral("redeem_point");
inline const QString event = QStringLiteral("share");
inline const QString eventMethod = QStringLiteral("method");
namespace method {
inline const QString qrCode = QStringLiteral("qrcode");
inline const QString qrCodeSave = QStringLiteral("qrcode_save");
inline const QString link = QStringLiteral("link");
inline const QString linkCopy = QStringLiteral("link_copy");
inline const QString codeCopy = QStringLiteral("code_copy");
} // namespace method
// The user types whose exchange confirmation explains what happens to their plan.
inline const QString typeVip = QStringLiteral("vip");
inline const QString typeRegular = QStringLiteral("regular");
namespace text {
inline const QString title = QStringLiteral("share_title");
inline const QString header = QStringLiteral("share_header");
inline const QString code = QStringLiteral("share_code");
inline const QString shareButton = QStringLiteral("share_button");
inline const QString balance = QStringLiteral("balance_point");
inline const QString pointsUnit = QStringLiteral("history_balance");
inline const QString redeem = QStringLiteral("redeem_pass");
inline const QString referralHeader = QStringLiteral("referral_header");
inline const QString methodHeader = QStringLiteral("share_method_header");
inline const QString methodBody = QStringLiteral("share_method_body");
inline const QString rewardHeader = QStringLiteral("point_reward_header");
inline const QString rewardBody = QStringLiteral("point_reward_body");
inline const QString rewardFootnote = QStringLiteral("point_reward_footnote");
inline const QString historyButton = QStringLiteral("history_button");
inline const QString confirmTitle = QStringLiteral("redeem_confirmation_title");
inline const QString confirmMsg = QStringLiteral("redeem_confirmation_msg");
// The plan the confirmation names, with its price in points.
inline const QString confirmPlan = QStringLiteral("redeem_confirmation_plan");
inline const QString success = QStringLiteral("redeem_success");
inline const QString failed = QStringLiteral("redeem_failed");
inline const QString insufficientTitle = QStringLiteral("point_insufficient_title");
inline const QString insufficientMsg = QStringLiteral("point_insufficient_msg");
inline const QString sheetTitle = QStringLiteral("share_action_title");
inline const QString shareImage = QStringLiteral("share_action_code");
inline const QString saveImage = QStringLiteral("share_action_code_save");
inline const QString shareLink = QStringLiteral("share_action_link");
inline const QString copyLink = QStringLiteral("share_action_link_copy");
inline const QString copyCode = QStringLiteral("share_action_code_copy");
inline const QString copied = QStringLiteral("clipboard_copied");
inline const QString copiedVariable = QStringLiteral("text");
inline const QString referralCode = QStringLiteral("referral_code");
inline const QString referralLink = QStringLiteral("referral_link");
inline const QString imageSaved = QStringLiteral("qr_code_saved");
// Share image without a file manager to show it: where it went, in full.
inline const QString imageSavedPath = QStringLiteral("qr_code_saved_path");
inline const QString fileVariable = QStringLiteral("file");
} // namespace text
} // namespace referral

} // namespace zatra::account
