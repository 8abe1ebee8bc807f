/*
 * Schedules the notifications that the remote configuration lists and reacts when they are shown
 * or clicked. initialise comes first: it connects the scheduler's signals and sets the ready flag,
 * without which a configured run returns at once. A run filters the list, cancels the delayed
 * entries on record, then schedules immediate entries in spaced slots and delayed ones relative to
 * the launch time. The set of immediate ids ties scheduling to the shown signal, and the title map
 * lets a later click be logged with its title.
 */
#include "shell/notification_service.h"

#include "core/analytics/analytics_service.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "core/l10n/locale_service.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "shell/notification_filter.h"
#include "ui/confirm_dialog.h"
#include "ui/links.h"
#include "ui/navigator.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>

#include <limits>

namespace zatra {
namespace {

const QString listKey = QStringLiteral("notification_list");
const QString showEvent = QStringLiteral("notification_show");
const QString clickEvent = QStringLiteral("notification_click");
const QString settingsLink = QStringLiteral("x-apple.systempreferences:com.apple.preference.notifications");
constexpr qint64 firstDelaySeconds = 30;
constexpr qint64 spacingSeconds = 5;
// Counted in the entry's own unit, so a missing delay with a 3600-second unit means 7 hours, not 7
// days.
constexpr qint64 defaultDelay = 7;

// Base plus amount units; none when that overflows what a date holds.
std::optional<QDateTime> delayedTime(const QDateTime &base, qint64 amount, qint64 unitSeconds)
{
    // Far beyond any date a notification could wait for, and still whole in milliseconds.
    constexpr qint64 limit = std::numeric_limits<qint64>::max() / 1000 / 2;
    qint64 seconds = 0;
    // The multiplication is checked before the product is used, so a huge configured delay yields
    // none instead of undefined overflow.
    if (__builtin_mul_overflow(amount, unitSeconds, &seconds) || seconds > limit || seconds < -limit) return std::nullopt;
    const QDateTime time = base.addSecs(seconds);
    if (!time.isValid()) return std::nullopt;
    return time;
}

QVariantMap eventParameters(qint64 id, const QString &title) { return {{QStringLiteral("id"), id}, {QStringLiteral("title"), title}}; }

} // namespace

NotificationService::NotificationService(platform::NotificationScheduler *scheduler, QObject *parent)
    : QObject(parent), m_scheduler(scheduler)
{
    m_scheduler->setParent(this);
}

bool NotificationService::initialise(ClickHandler onClick)
{
    // Connected once only, as a second connection would handle a click twice. The lambda reads
    // m_onClick when a click arrives, so calling initialise again swaps the handler without
    // reconnecting.
    if (!m_listening) {
        m_listening = true;
        connect(m_scheduler, &platform::NotificationScheduler::clicked, this, [this](qint64 id, const QString &payload) {
            const NotificationClick click{id, payload};
            if (m_onClick) m_onClick(click);
            else detach(onNotificationClick(click));
        });
        connect(m_scheduler, &platform::NotificationScheduler::shown, this, [this](qint64 id) {
            // Delayed ids are left alone: the filter recorded them as true, and writing false
            // would make the next run skip cancelling them.
            if (m_immediate.contains(id)) recordShownNotification(id);
        });
    }
    m_onClick = std::move(onClick);
    m_ready = m_scheduler->connected();
    return m_ready;
}

bool NotificationService::notificationsEnabled() const { return m_ready && permission().value_or(true); }

void NotificationService::scheduleConfiguredNotifications()
{
    const std::optional<QString> list = appConfig().remoteConfig.value(listKey);
    if (!list || !notificationsEnabled()) return;
    const QDateTime now = AppClock::now();
    const QList<FilteredNotification> entries = filterConfiguredNotifications(*list, now);
    const QDateTime base = launchTime(now);

    const QJsonObject records = storedNotificationRecords();
    // Cancelling has to come before the loop below: the filter has already recorded the delayed
    // entries it kept, so cancelling later would remove the ones just scheduled.
    for (auto it = records.begin(); it != records.end(); ++it) cancelDelayedNotification(it.key(), it.value().toBool());

    // Seconds from now until 30 s after launch, or 0 once that has passed. Launched 10 s ago gives
    // 20, so the first immediate entry is due in 25 s and the second in 30 s; launched 100 s ago
    // gives 5 s and 10 s.
    qint64 offset = std::max<qint64>(0, now.msecsTo(base.addSecs(firstDelaySeconds)) / 1000);
    for (const FilteredNotification &entry : entries) {
        if (!entry.delayed) {
            // Advanced before the checks, so an entry that is skipped or refused still uses up its
            // slot.
            offset += spacingSeconds;
            // Unrecorded until shown: scheduled once per run, not again by a later configuration.
            if (m_immediate.contains(entry.notificationId)) continue;
            if (!scheduleLocalNotification(entry.notificationId, entry.title, entry.payload, AppClock::now().addSecs(offset), entry.url))
                continue;
            m_immediate.insert(entry.notificationId);
            logEvent(showEvent, eventParameters(entry.notificationId, entry.title.value_or(QString())));
            continue;
        }
        const std::optional<QDateTime> time = delayedTime(base, entry.delayTime.value_or(defaultDelay), delayUnitSeconds(entry.delayUnit));
        if (time && *time > AppClock::now()) scheduleLocalNotification(entry.notificationId, entry.title, entry.payload, *time, entry.url);
    }
}

bool NotificationService::scheduleLocalNotification(qint64 id, const std::optional<QString> &title, const std::optional<QString> &body,
                                                    const QDateTime &time, const std::optional<QString> &url)
{
    platform::ScheduledNotification notification;
    notification.id = id;
    notification.title = title.value_or(QString());
    notification.body = body.value_or(QString());
    notification.due = time;
    notification.payload = url.value_or(QString());
    // A result that tests true means the scheduler refused, so no title is kept for it. An
    // accepted one replaces any earlier title under the same id.
    if (m_scheduler->schedule(notification)) return false;
    m_titles.insert(id, notification.title);
    return true;
}

void NotificationService::cancelDelayedNotification(const QString &key, bool delayed)
{
    if (!delayed) return;
    bool whole = false;
    const qint64 id = key.toLongLong(&whole);
    m_scheduler->cancel(whole ? id : 0);
}

// The click is taken by value because the coroutine can outlive the caller's local object once it
// suspends.
QCoro::Task<> NotificationService::onNotificationClick(NotificationClick click)
{
    if (click.payload.isEmpty()) co_return;
    // Read before the link opens: a page may rebuild and schedule anew.
    const QString title = m_titles.value(click.id);
    co_await openLink(click.payload);
    logEvent(clickEvent, eventParameters(click.id, title));
}

QCoro::Task<> NotificationService::handleLaunchNotification()
{
    const std::optional<platform::LaunchClick> launch = m_scheduler->launchDetails();
    if (!launch) co_return;
    // Goes straight to the built-in handling, past a handler given to initialise.
    co_await onNotificationClick(NotificationClick{launch->id, launch->payload});
}

QDateTime NotificationService::launchTime(const QDateTime &now) const
{
    const auto prefs = AppContext::preferences();
    const QString text = prefs ? prefs->getString(prefkey::appLaunchTime).value_or(QString()) : QString();
    const QDateTime stored = QDateTime::fromString(text, Qt::ISODateWithMs);
    // Missing preferences, a missing entry and unreadable text all end as an invalid date, so the
    // run counts from now.
    return stored.isValid() ? stored : now;
}

QWidget *notificationPermissionDialog()
{
    auto *dialog = new ConfirmDialog([] {
        // Translated inside the callback, so the texts follow the language in force when the
        // dialog asks for its options.
        const LocaleService &locale = localeServiceOf();
        ConfirmOptions options;
        options.title = locale.translate(QStringLiteral("notification_permission_dialog_title"));
        auto *text = new QLabel(locale.translate(QStringLiteral("notification_permission_dialog_text")));
        text->setWordWrap(true);
        text->setTextFormat(Qt::PlainText);
        options.body = {text};
        options.cancelText = locale.translate(QStringLiteral("cancel"));
        options.confirmText = locale.translate(QStringLiteral("ios_settings"));
        options.showCancel = true;
        return options;
    });
    dialog->setObjectName(QStringLiteral("notificationPermissionDialog"));
    return dialog;
}

QCoro::Task<> showNotificationPermissionDialog(QWidget *context)
{
    QPointer<QWidget> alive(context);
    if (!alive) co_return;
    const QVariant answer = co_await showDialog(notificationPermissionDialog());
    if (answer == QVariant(true)) openNotificationSettings();
}

void openNotificationSettings() { detach(openLink(settingsLink)); }

} // namespace zatra
