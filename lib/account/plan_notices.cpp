/*
 * Builds the two messages about the end of a plan: a popup for a plan that has run out and a snack
 * bar for one that soon will. The popup's content comes from a function handed to the dialog, so
 * its texts and colours are read when the dialog calls it. The snack bar is decided and shown in
 * one call from the account's state at that moment.
 */
#include "account/plan_notices.h"

#include "account/account_keys.h"
#include "account/account_service.h"
#include "core/l10n/locale_service.h"
#include "ui/app_theme.h"
#include "ui/icon_catalog.h"
#include "ui/popup_dialog.h"
#include "ui/snack_bar.h"
#include "ui/ui_constants.h"
#include "ui/view_services.h"

#include <QLabel>

namespace zatra {
namespace {

constexpr int noticeIconSize = 60;
constexpr qint64 expiryWarningDays = 7;

// The order is the order of preference: a guest gets {guestKey, key}, so the general text stands
// in where the guest text is absent.
QStringList keysFor(bool signedIn, const QString &guestKey, const QString &key)
{
    return signedIn ? QStringList{key} : QStringList{guestKey, key};
}

} // namespace

QWidget *planExpiredNotice(bool signedIn)
{
    return new PopupDialog([signedIn] {
        const LocaleService &locale = localeServiceOf();
        const QColor warning = appTheme().warning;
        PopupOptions options;
        auto *header = IconCatalog::label(icon_codes::infoOutline, noticeIconSize, warning);
        options.header = header;
        options.title =
            locale.translateFirst(keysFor(signedIn, account::plan_text::guestPlanExpiredTitle, account::plan_text::planExpiredTitle));
        options.titleColor = warning;
        options.message =
            locale.translateFirst(keysFor(signedIn, account::plan_text::guestPlanExpiredMsg, account::plan_text::planExpiredMsg));
        return options;
    });
}

void planExpirySnackBar(QWidget *homeContext)
{
    const AccountService *account = viewService<AccountService>(homeContext);
    if (!account || !isSignedIn(*account)) return;
    // Both divisions cut off: 191 hours give 7 days and still warn, 192 hours give 8 and do not.
    const qint64 days = std::chrono::duration_cast<std::chrono::hours>(remainingTime(*account)).count() / 24;
    // An account without a user record counts as free and so gets no warning.
    const QString type = account->user() ? account->user()->type : account::type::free;
    if (days > expiryWarningDays || type == account::type::free) return;
    SnackBarOptions options;
    options.text = localeServiceOf().translate(account::plan_text::expiryNotice, {{QStringLiteral("days"), days}});
    options.background = appTheme().snackAlert;
    options.duration = std::chrono::seconds(10);
    showSnackBar(options, homeContext);
}

} // namespace zatra
