#include "account/check_in_dialogs.h"

#include "account/account_dialogs.h"
#include "account/account_keys.h"
#include "core/l10n/locale_service.h"
#include "ui/app_theme.h"
#include "ui/error_icon.h"
#include "ui/icon_catalog.h"
#include "ui/popup_dialog.h"
#include "ui/ui_constants.h"

#include <QLabel>

namespace zatra {
namespace {

constexpr int headerIconSize = 60;

PopupDialog *named(PopupDialog *dialog, const QString &name)
{
    dialog->setObjectName(name);
    return dialog;
}

} // namespace

PopupDialog *checkInResultDialog(CheckInResultKind kind, const QString &titleKey, const QString &message)
{
    return named(new PopupDialog([kind, titleKey, message] {
                     const bool warning = kind == CheckInResultKind::warning;
                     const QColor colour = warning ? appTheme().warning : appTheme().colors.error;
                     PopupOptions options;
                     options.header = warning ? IconCatalog::label(icon_codes::infoOutline, headerIconSize, colour) : errorIconLabel();
                     options.title = localeServiceOf().translate(titleKey);
                     options.titleColor = colour;
                     options.message = message;
                     options.hideDismiss = true;
                     options.showCloseIcon = true;
                     return options;
                 }),
                 kind == CheckInResultKind::warning ? QStringLiteral("CheckInWarningDialog") : QStringLiteral("CheckInErrorDialog"));
}

PopupDialog *checkInSuccessDialog()
{
    return named(new PopupDialog([] {
                     PopupOptions options;
                     options.header = IconCatalog::label(icon_codes::checkCircle, headerIconSize, appTheme().colors.primary);
                     options.title = localeServiceOf().translate(account::check_in::text::successTitle);
                     options.message = remoteOrTranslated(account::check_in::successMsg);
                     return options;
                 }),
                 QStringLiteral("CheckInSuccessDialog"));
}

PopupDialog *checkInOffDialog()
{
    return named(new PopupDialog([] {
                     PopupOptions options;
                     options.header = errorIconLabel();
                     options.title = localeServiceOf().translate(account::check_in::text::offTitle);
                     options.titleColor = appTheme().colors.error;
                     options.message = remoteOrTranslated(account::check_in::offMsg);
                     return options;
                 }),
                 QStringLiteral("CheckInOffDialog"));
}

} // namespace zatra
