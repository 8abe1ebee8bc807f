#include "app/launch_steps.h"

#include "app/launch_hooks.h"
#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/app/app_log.h"
#include "core/app/app_timer.h"
#include "core/app/service_locator.h"
#include "core/l10n/locale_service.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "ui/confirm_dialog.h"
#include "ui/content_hooks.h"
#include "ui/html_content.h"
#include "ui/navigator.h"

#include <QLabel>
#include <QPointer>

namespace zatra {
namespace {

const QString kAdsKey = QStringLiteral("ads");
const QString kLaunchPlacement = QStringLiteral("launch");
constexpr int kAdWaits = 120;
constexpr int kAdWaitMs = 500;

// Kept for the process: notifications are set up once.
bool &notificationsReady()
{
    static bool ready = false;
    return ready;
}

// The whole width of the dialog, however short its lines.
QWidget *consentBody(const QString &text)
{
    if (looksLikeHtml(text)) {
        auto *html = new HtmlContent(text);
        html->setObjectName(QStringLiteral("consentText"));
        return html;
    }
    auto *label = new QLabel(text);
    label->setObjectName(QStringLiteral("consentText"));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return label;
}

bool adsStillLoading()
{
    if (!locator().isReadyNow<ApiClient>()) return false;
    const auto flags = locator().get<ApiClient>()->inFlight();
    // Never set: the ads have not begun loading yet.
    return !flags.contains(kAdsKey) || flags.value(kAdsKey);
}

} // namespace

bool privacyPolicyAgreed()
{
    const auto prefs = AppContext::preferences();
    return prefs && prefs->getBool(prefkey::privacyPolicyAgreed).value_or(false);
}

QCoro::Task<> setUpNotifications(NotificationSetUp options)
{
    if (notificationsReady()) co_return;
    if (!options.force && !privacyPolicyAgreed()) co_return;
    const LaunchHooks &hooks = launchHooks();
    if (!hooks.initNotifications) co_return;
    try {
        auto initialising = hooks.initNotifications();
        if (hooks.loadTimeZones) hooks.loadTimeZones();
        const std::optional<bool> ready = co_await initialising;
        notificationsReady() = ready.value_or(false);
    } catch (...) {
        // Nothing recorded: the next call tries again.
    }
}

QCoro::Task<> checkNotificationPermission(QWidget *context)
{
    QPointer<QWidget> page(context);
    const LaunchHooks &hooks = launchHooks();
    if (!hooks.notificationsAllowed || !hooks.showNotificationPermissionDialog) co_return;
    try {
        const std::optional<bool> allowed = co_await hooks.notificationsAllowed();
        if (!allowed || *allowed || !page) co_return;
        co_await launchHooks().showNotificationPermissionDialog(page);
    } catch (...) {
        appLog(QStringLiteral("Notification permission check failed"));
    }
}

QWidget *privacyConsentDialog(const QString &consentText)
{
    auto *dialog = new ConfirmDialog([consentText] {
        const LocaleService &locale = localeServiceOf();
        ConfirmOptions options;
        options.title = locale.translate(QStringLiteral("privacy_policy_title"));
        options.body = {consentBody(consentText)};
        options.confirmText = locale.translate(QStringLiteral("privacy_policy_agree"));
        options.showCancel = false;
        return options;
    });
    dialog->setObjectName(QStringLiteral("privacyConsentDialog"));
    dialog->setProperty(refusesBackProperty, true);
    return dialog;
}

QCoro::Task<QVariant> showPrivacyConsentDialog(QString consentText)
{
    ModalOptions options;
    options.barrierDismissible = false;
    options.allowBack = false;
    co_return co_await showDialog(privacyConsentDialog(consentText), options);
}

QCoro::Task<> showLaunchAdWhenReady()
{
    if (!privacyPolicyAgreed() || !contentHooks().showPlacementAd) co_return;
    for (int wait = 0; wait < kAdWaits && adsStillLoading(); ++wait) co_await appDelay(kAdWaitMs);
    if (contentHooks().showPlacementAd) contentHooks().showPlacementAd(kLaunchPlacement);
}

} // namespace zatra
