/*
 * Shows the plan and the points in two tiles and turns the expiry red when the time runs out
 * between two checks. check() gathers the values into members and starts or stops the countdown,
 * and the render methods only draw from those members. The countdown runs only in the last hour;
 * its timeout sets m_timeUsedUp and asks for a redraw. Tapping the plan tile switches between data
 * and expiry, and tapping the points tile opens the referral page.
 */
#include "account/user_status_strip.h"

#include "account/account_keys.h"
#include "account/account_service.h"
#include "core/app/app_timer.h"
#include "core/app/root_context.h"
#include "core/l10n/locale_service.h"
#include "routes/route_names.h"
#include "ui/app_theme.h"
#include "ui/links.h"
#include "ui/navigator.h"
#include "ui/status_tile.h"
#include "ui/ui_constants.h"

#include <QHBoxLayout>
#include <QTimer>

namespace zatra {
namespace {

using namespace std::chrono_literals;

constexpr int tileWidth = 150;
constexpr int tileGap = 20;
constexpr int captionSize = 10;
constexpr int valueSize = 12;
constexpr qint64 tickSeconds = 60;
constexpr qint64 secondsPerHour = 3600;

} // namespace

qint64 minuteTicksUntilLastMinute(qint64 seconds)
{
    if (seconds <= tickSeconds) return 1;
    // Rounds the part above the last minute up to whole minutes and adds one for that minute: 61
    // and 120 seconds give 2, 121 gives 3 and 3599 gives 60.
    return (seconds - tickSeconds + tickSeconds - 1) / tickSeconds + 1;
}

UserStatusStrip::UserStatusStrip(QWidget *parent)
    : PlanStatusView(parent), m_planTile(new StatusTile(tileWidth)), m_pointsTile(new StatusTile(tileWidth)),
      m_countdown(makeAppTimer(0, this, true))
{
    setObjectName(QStringLiteral("userStatusStrip"));
    m_planTile->setObjectName(QStringLiteral("planTile"));
    m_pointsTile->setObjectName(QStringLiteral("pointsTile"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(tileGap);
    layout->addWidget(m_planTile);
    layout->addWidget(m_pointsTile);
    connect(m_planTile, &StatusTile::tapped, this, &UserStatusStrip::flipMode);
    connect(m_pointsTile, &StatusTile::tapped, this, &UserStatusStrip::openReferral);
    connect(m_countdown, &QTimer::timeout, this, [this] {
        // renderPlanTile takes its colour from this flag, so it is set before the redraw is asked
        // for.
        m_timeUsedUp = true;
        rebuildNow();
    });
    // Comes last, as check() and render() use the tiles and the countdown created above.
    startChecking();
}

void UserStatusStrip::check()
{
    checkData();
    m_points = m_account && m_account->user() ? m_account->user()->point : 0;
    const std::chrono::milliseconds remaining = m_account ? remainingTime(*m_account) : 0ms;
    // The cast drops fractions, so 59 min 59.9 s counts as 3599 s and already falls into the last
    // hour.
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(remaining).count();
    // Tested before the hour limit, since used-up time is also under an hour and would otherwise
    // start a new countdown.
    if (timeUsedUpNow()) {
        m_timeUsedUp = true;
        m_countdown->stop();
    } else if (seconds < secondsPerHour) {
        // A running countdown goes on from the new time left.
        if (!m_countdown->isActive()) m_timeUsedUp = false;
        // The countdown lasts whole minutes: 150 s left gives 3 ticks, so 180000 ms before
        // scaling. Starting a running QTimer again restarts it with the new interval.
        m_countdown->setInterval(scaledMs(minuteTicksUntilLastMinute(seconds) * tickSeconds * 1000));
        m_countdown->start();
    } else {
        // An hour or more left (a renewal): not red, whatever an earlier check found.
        m_timeUsedUp = false;
        m_countdown->stop();
    }
    chooseMode();
}

void UserStatusStrip::render()
{
    const AppTheme &theme = appTheme();
    renderPlanTile();
    m_pointsTile->setIcon(icon_codes::localActivity, theme.colors.primary);
    m_pointsTile->setCaption({locale().translate(account::plan_text::myPoint), captionSize});
    m_pointsTile->setValue({QString::number(m_points), valueSize});
}

void UserStatusStrip::renderPlanTile()
{
    const LocaleService &texts = locale();
    const QColor amber = appTheme().colors.primary;
    if (m_showingData) {
        m_planTile->setIcon(icon_codes::dataUsage, amber);
        m_planTile->setCaption({texts.translate(account::plan_text::dataLeft), captionSize});
        m_planTile->setValue({m_dataText, valueSize, usedUpColor(m_dataUsedUp)});
        // Clears the hour line that the expiry mode may have left on the tile.
        m_planTile->setDetail(std::nullopt);
        return;
    }
    m_planTile->setIcon(icon_codes::timer, amber);
    m_planTile->setCaption({texts.translate(account::plan_text::expiry), captionSize});
    const std::optional<QDateTime> end = m_account && m_account->user() ? m_account->user()->endTime : std::nullopt;
    // Without an end time the tile says so, yet the colour still follows m_timeUsedUp.
    if (!end) {
        m_planTile->setValue({texts.translate(account::plan_text::notApplicable), valueSize, usedUpColor(m_timeUsedUp)});
        m_planTile->setDetail(std::nullopt);
        return;
    }
    const QDateTime local = end->toLocalTime();
    // The date and the hour go to separate lines: 12:30 on 1 May 2031 shows as "2031/05/01 " with
    // "12:30" as the detail.
    m_planTile->setValue({local.toString(QStringLiteral("yyyy/MM/dd ")), valueSize, usedUpColor(m_timeUsedUp)});
    m_planTile->setDetail(StatusTile::Line{local.toString(QStringLiteral("HH:mm")), captionSize, usedUpColor(m_timeUsedUp)});
}

void UserStatusStrip::openReferral()
{
    if (Navigator *navigator = Navigator::of(this); navigator && navigator->canPop()) navigator->pop();
    // Opened from rootContext() and not from this strip, because the pop before it may have
    // removed the page that holds the strip.
    navigateTo(route_names::share, rootContext());
}

} // namespace zatra
