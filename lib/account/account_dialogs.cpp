#include "account/account_dialogs.h"

#include "base/bundle.h"
#include "core/l10n/locale_service.h"
#include "ui/app_theme.h"
#include "ui/popup_dialog.h"

#include <QLabel>

namespace zatra {

QWidget *deviceLoggedOutDialog()
{
    return new PopupDialog([] {
        const LocaleService &locale = localeServiceOf();
        PopupOptions options;
        auto *header = new QLabel;
        header->setPixmap(QPixmap(platform::bundleResourcesPath() + QStringLiteral("/assets/images/icons/error.png")));
        header->setAlignment(Qt::AlignCenter);
        options.header = header;
        options.title = locale.translate(QStringLiteral("device_logged_out_title"));
        options.titleColor = appTheme().colors.error;
        options.message = locale.translate(QStringLiteral("device_logged_out_msg"));
        return options;
    });
}

} // namespace zatra
