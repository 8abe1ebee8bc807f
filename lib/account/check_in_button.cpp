/*
 * Draws the check-in button, runs the check-in on a tap and keeps the 24-hour lock. Account and
 * access changes, a successful check-in and one kind of refusal lead to startLock, which sets
 * m_lockedUntil and arms the timer; checkDeadline then re-arms it or opens the button. A tap
 * refreshes the server config before it asks the account service, and m_busy keeps a second tap
 * out meanwhile. The look follows m_lockedUntil alone, so changes to it ask for a rebuild.
 */
#include "account/check_in_button.h"

#include "account/access_service.h"
#include "account/account_keys.h"
#include "account/account_service.h"
#include "account/check_in_dialogs.h"
#include "account/guest_mode.h"
#include "core/analytics/analytics_service.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "core/config/server_config.h"
#include "core/l10n/locale_service.h"
#include "ui/app_lifecycle.h"
#include "ui/app_theme.h"
#include "ui/icon_catalog.h"
#include "ui/popup_dialog.h"
#include "ui/ui_constants.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace zatra {
namespace {

constexpr qint64 lockSeconds = 24 * 3600;
// The longest the timer sleeps before it looks at the clock again.
constexpr qint64 deadlineStepMs = 3600 * 1000;
constexpr int buttonMinimumWidth = 100;
constexpr int iconSize = 20;
constexpr int labelSize = 13;
// The light cream of the open button and of the used one's tick.
constexpr int creamShade = 50;

// An absent type is left out of the map, not sent as an empty value.
QVariantMap eventParameters(int value, const std::optional<QString> &type = std::nullopt)
{
    QVariantMap parameters{{QStringLiteral("value"), value}};
    if (type) parameters.insert(QStringLiteral("type"), *type);
    return parameters;
}

// How a refused check-in is told and counted, by the server's reason.
struct Refusal {
    ResultLook kind;
    // Still a key, which the dialog translates itself, while message is finished text.
    QString titleKey;
    QString message;
    std::optional<QString> eventType;
};

// The service's reason of a status refusal; none for any other failure,
// whatever its message says.
std::optional<QString> serviceReason(const std::exception_ptr &error)
{
    try {
        // Rethrowing is how the type behind an exception_ptr is found; a null pointer throws
        // nothing and falls through to no reason.
        if (error) std::rethrow_exception(error);
    } catch (const AccountError &refusal) {
        return refusal.reason;
    } catch (...) {}
    return std::nullopt;
}

Refusal refusalFor(const std::exception_ptr &error)
{
    namespace check_in = account::check_in;
    const LocaleService &locale = localeServiceOf();
    // An empty reason equals neither constant, so failures without one reach the general error at
    // the end.
    const std::optional<QString> reason = serviceReason(error);
    if (reason == check_in::notAccess)
        return {ResultLook::warning, check_in::text::notNeededTitle, locale.translate(check_in::text::notNeededMsg),
                check_in::typeNotNeeded};
    if (reason == check_in::alreadyCheckIn)
        return {ResultLook::warning, check_in::text::checkedInTitle, locale.translate(check_in::text::checkedInMsg),
                check_in::typeCheckedIn};
    return {ResultLook::error, check_in::text::failedTitle, accountErrorMessage(error).value_or(QString()), std::nullopt};
}

bool checkInOn() { return appConfig().remoteConfig.value(account::check_in::status) == account::check_in::switchOn; }

} // namespace

std::optional<QDateTime> newestFreePayTime(const QList<Access> &enabled, const QList<Access> &disabled)
{
    QList<Access> free;
    for (const QList<Access> *periods : {&enabled, &disabled}) {
        for (const Access &period : *periods)
            if (period.type == account::check_in::periodType) free.append(period);
    }
    // The first entry is taken as the newest, so the result depends on the order sortPeriods
    // leaves.
    sortPeriods(free);
    if (free.isEmpty()) return std::nullopt;
    return free.first().payTime;
}

CheckInButton::CheckInButton(QWidget *parent)
    : PageBase(parent), m_account(viewService<AccountService>(this)), m_accesses(viewService<AccessService>(this)),
      m_timer(makeAppTimer(0, this, true)), m_button(new QPushButton)
{
    setObjectName(QStringLiteral("checkInButton"));
    setMinimumWidth(buttonMinimumWidth);
    m_button->setObjectName(QStringLiteral("checkInTap"));
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setFont(appFont(labelSize));
    m_button->setIconSize(QSize(iconSize, iconSize));
    m_button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_button);
    connect(m_button, &QPushButton::clicked, this, &CheckInButton::tapped);
    connect(m_timer, &QTimer::timeout, this, &CheckInButton::checkDeadline);
    connect(&AppLifecycle::instance(), &AppLifecycle::stateChanged, this, [this](AppLifecycleState state) {
        if (state == AppLifecycleState::resumed) checkDeadline();
    });
    if (m_account) connect(m_account, &AccountService::changed, this, &CheckInButton::updateCheckInLock);
    if (m_accesses) connect(m_accesses, &AccessService::changed, this, &CheckInButton::updateCheckInLock);
    watchLocale();
    // Runs before the first build, so a button that starts out locked is drawn that way from the
    // start.
    updateCheckInLock();
    rebuildNow();
}

void CheckInButton::rebuild()
{
    const AppTheme &theme = appTheme();
    const QColor cream = theme.swatch.value(creamShade);
    const bool used = locked();
    m_button->setText(locale().translate(account::check_in::text::label));
    m_button->setIcon(used ? IconCatalog::icon(icon_codes::checkBox, iconSize, cream)
                           : IconCatalog::icon(icon_codes::checkBoxBlank, iconSize, theme.colors.primary));
    const QString background = used ? QStringLiteral("transparent") : cream.name();
    // The two-argument arg fills %1 and %2 in one pass; the next call takes the lowest marker
    // left, %3.
    m_button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: %3px; padding: 6px; }")
                                .arg(background, theme.textColor.name())
                                .arg(theme.tileRadius));
}

void CheckInButton::showEvent(QShowEvent *event)
{
    PageBase::showEvent(event);
    checkDeadline();
}

void CheckInButton::updateCheckInLock()
{
    if (!m_account || !isSignedIn(*m_account)) {
        // Forgotten at sign-out, so the next account to sign in doesn't inherit this one's lock.
        m_lastCheckIn.reset();
        open();
        return;
    }
    std::optional<QDateTime> newest;
    if (m_accesses) newest = newestFreePayTime(m_accesses->enabledAccesses(), m_accesses->disabledAccesses());
    // Only forward: an older period never undoes a later check-in.
    if (newest && (!m_lastCheckIn || *newest > *m_lastCheckIn)) m_lastCheckIn = newest;
    // With no check-in known the lock stays as it is, which keeps one that a refusal started from
    // the current time.
    if (m_lastCheckIn) startLock();
}

void CheckInButton::startLock()
{
    m_timer->stop();
    const QDateTime now = AppClock::now();
    // A check-in on Monday at 09:00 unlocks on Tuesday at 09:00: a minute earlier still locks, the
    // exact moment already opens.
    const QDateTime unlock = m_lastCheckIn.value_or(now).addSecs(lockSeconds);
    if (now >= unlock) {
        // Past its end the lock opens, so no cancelled timer leaves it shut.
        open();
        return;
    }
    m_lockedUntil = unlock;
    armTimer();
    requestRebuild();
}

void CheckInButton::armTimer()
{
    // Needs m_lockedUntil to be set. Five hours left sleep 3,600,000 ms and then look again, 20
    // minutes left sleep 1,200,000 ms, and a deadline already past gives 0; scaledMs is applied
    // after the clamp.
    const qint64 left = AppClock::now().msecsTo(*m_lockedUntil);
    m_timer->setInterval(scaledMs(std::clamp<qint64>(left, 0, deadlineStepMs)));
    m_timer->start();
}

// Can be called at any time, as the timer, showing and resuming do: without a lock it does
// nothing, and before the deadline it only restarts the wait.
void CheckInButton::checkDeadline()
{
    if (!m_lockedUntil) return;
    if (AppClock::now() < *m_lockedUntil) armTimer();
    else open();
}

void CheckInButton::open()
{
    m_timer->stop();
    // Clears the deadline and tells whether there was one, so opening an open button causes no
    // rebuild.
    if (!std::exchange(m_lockedUntil, std::nullopt)) return;
    requestRebuild();
}

void CheckInButton::tapped()
{
    // Comes before the sign-in and busy tests, so taps that end at those tests have made this call
    // too.
    wantPlacementAd(this, account::check_in::placement);
    detach(onCheckInTap());
}

QCoro::Task<> CheckInButton::onCheckInTap()
{
    const QPointer<CheckInButton> self(this);
    const QPointer<AccountService> account = m_account;
    if (!account || !isSignedIn(*account)) {
        co_await showAccountRequiredDialog(this);
        co_return;
    }
    if (m_busy) co_return;
    // No await lies between the test and this line, so two taps can't both pass on the UI thread.
    m_busy = true;
    const ModalHandle loading = showLoadingDialog();
    // The member lets the result handlers close the dialog; the local handle still works when the
    // button has been destroyed.
    m_loading = loading;
    const RefreshOptions defaults;
    // Awaited before checkInOn reads the config, so a switch changed since the last refresh counts
    // for this tap.
    co_await refreshServerConfig(defaults);
    // Closed by its handle when the button has gone, so it never stays over the app.
    Navigator *navigator = self ? Navigator::of(self) : nullptr;
    // Once the button's page has left the navigator the tap is dropped before any check-in request
    // is sent.
    if (!self || !account || !navigator || !navigator->pageHolding(self)) {
        if (self) m_busy = false;
        loading.close();
        co_return;
    }
    if (!checkInOn()) {
        m_busy = false;
        loading.close();
        openDialog(checkInOffDialog());
        co_return;
    }
    const AccountResult<QJsonObject> result = co_await account->checkIn();
    // An end that is neither done nor failed opens no dialog and logs no event here.
    if (self && result.done()) handleCheckInSuccess();
    else if (self && result.failed()) handleCheckInFailure(result.error);
    // Every end leaves the button free and the loading dialog closed; after
    // the device-logged-out sign-out only its dialog stays.
    if (self) m_busy = false;
    loading.close();
}

void CheckInButton::handleCheckInSuccess()
{
    if (m_account && m_account->isNewUser()) m_account->setNewUser(false);
    m_busy = false;
    // Set before startLock, which counts from it: a check-in at 10:00 locks until 10:00 the next
    // day.
    m_lastCheckIn = AppClock::now();
    startLock();
    // Closed before the result dialog opens, so the two don't stack; onCheckInTap closes its own
    // handle again afterwards.
    m_loading.close();
    openDialog(checkInSuccessDialog());
    logEvent(account::check_in::event, eventParameters(1));
}

void CheckInButton::handleCheckInFailure(const std::exception_ptr &error)
{
    m_busy = false;
    m_loading.close();
    const Refusal refusal = refusalFor(error);
    // Only this refusal locks the button. The lock counts from the last known check-in, or from
    // now when there is none, so it may end later than 24 hours after the real one.
    if (refusal.eventType == account::check_in::typeCheckedIn) startLock();
    openDialog(checkInResultDialog(refusal.kind, refusal.titleKey, refusal.message));
    logEvent(account::check_in::event, eventParameters(0, refusal.eventType));
}

} // namespace zatra
