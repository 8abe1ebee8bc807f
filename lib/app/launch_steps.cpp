#include "app/launch_steps.h"

#include "app/app_notifications.h"
#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/app/app_log.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "core/app/service_locator.h"
#include "core/l10n/locale_service.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "engine/completer.h"
#include "shell/ad_placements.h"
#include "shell/notification_service.h"
#include "shell/web_content_keys.h"
#include "ui/confirm_dialog.h"
#include "ui/html_content.h"
#include "ui/navigator.h"

#include <QLabel>
#include <QPointer>

namespace zatra {
namespace {

const QString launchPlacement = QStringLiteral("launch");
constexpr qint64 adWaitLimitMs = 60000;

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
    return !flags.contains(web_content::fetch::ads) || flags.value(web_content::fetch::ads);
}

// Until the ads fetch has ended, loaded or failed, or for at most the
// limit (scaled). Asks nothing meanwhile: it waits on the client's signal.
QCoro::Task<> untilAdsFetchEnds()
{
    // Not held: the client may go meanwhile (a reset), which ends the wait.
    const QPointer<ApiClient> client = locator().get<ApiClient>().get();
    engine::Completer<> ended;
    const QMetaObject::Connection fetch =
        QObject::connect(client, &ApiClient::inFlightChanged, client, [ended](const QString &key, bool running) mutable {
            if (key == web_content::fetch::ads && !running) ended.complete();
        });
    const QMetaObject::Connection gone = QObject::connect(client, &QObject::destroyed, [ended]() mutable { ended.complete(); });
    co_await waitAtMost(ended.future(), adWaitLimitMs);
    QObject::disconnect(fetch);
    QObject::disconnect(gone);
    // Past the limit: the waiter still on it ends too.
    ended.complete();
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
    try {
        const std::optional<bool> ready = co_await initNotifications();
        notificationsReady() = ready.value_or(false);
    } catch (...) {
        // Nothing recorded: the next call tries again.
    }
}

QCoro::Task<> checkNotificationPermission(QWidget *context)
{
    QPointer<QWidget> page(context);
    try {
        const QPointer<NotificationService> service = appNotifications();
        // The desktop's service has no such setting to tell (none): only a
        // system that says the app's notifications are off gets the offer.
        const std::optional<bool> allowed = service ? service->permission() : std::nullopt;
        if (!allowed || *allowed || !page) co_return;
        co_await showNotificationPermissionDialog(page);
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
    if (!privacyPolicyAgreed()) co_return;
    if (adsStillLoading()) co_await untilAdsFetchEnds();
    detach(showPlacementAd(launchPlacement));
}

} // namespace zatra
