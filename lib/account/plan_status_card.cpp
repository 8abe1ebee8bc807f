/*
 * Shows the time or data left on a tile and acts when either runs out. check() reads the account,
 * sets the texts and used-up flags, and starts or stops the countdown; render() then only puts
 * that state on the tile. Two timers serve the last day: one ends the count even while the card is
 * hidden, the other redraws each second while it is visible. Running out leads through
 * followUsedUp() to the planUsedUp signal and, for time, through timeUp() to the notice.
 */
#include "account/plan_status_card.h"

#include "account/account_keys.h"
#include "account/account_service.h"
#include "account/days_left.h"
#include "account/plan_notices.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "core/hosts/host_state.h"
#include "core/l10n/locale_service.h"
#include "core/storage/preference_keys.h"
#include "core/storage/secure_storage.h"
#include "ui/app_theme.h"
#include "ui/navigator.h"
#include "ui/status_tile.h"
#include "ui/ui_constants.h"

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace zatra {
namespace {

using namespace std::chrono_literals;

constexpr int tileMinimumWidth = 100;
constexpr int textSize = 10;
constexpr qint64 tickMs = 1000;
constexpr qint64 noticeDelayMs = 350;
constexpr qint64 secondsPerDay = 86400;

QString dayText(const LocaleService &locale, std::chrono::milliseconds remaining)
{
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(remaining).count();
    return daysLeftText(locale, seconds, {account::plan_text::daysDisplayPlus, account::plan_text::daysDisplay});
}

std::optional<QString> oidOf(const AccountService &account) { return account.user() ? account.user()->oid : std::nullopt; }

} // namespace

// For example, 18429 seconds give 5 hours, 307 % 60 = 7 minutes and 9 seconds: "5:07:09". Negative
// input reads as "0:00:00".
QString countdownText(qint64 seconds)
{
    seconds = std::max<qint64>(seconds, 0);
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

PlanStatusCard::PlanStatusCard(QWidget *parent)
    : PlanStatusView(parent), m_tile(new StatusTile(tileMinimumWidth)), m_countdownEnd(makeAppTimer(0, this, true)),
      m_tick(makeAppTimer(tickMs, this))
{
    setObjectName(QStringLiteral("planStatusCard"));
    m_tile->setObjectName(QStringLiteral("planTile"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tile);
    connect(m_tile, &StatusTile::tapped, this, &PlanStatusCard::flipMode);
    connect(m_countdownEnd, &QTimer::timeout, this, &PlanStatusCard::countdownEnded);
    connect(m_tick, &QTimer::timeout, this, &PlanStatusCard::tick);
    // Last, because it calls check() and render() at once, and these use the tile and both timers.
    startChecking();
}

// The order matters: followUsedUp() and chooseMode() read the flags that checkData() and
// checkTime() set.
void PlanStatusCard::check()
{
    m_remaining = m_account ? remainingTime(*m_account) : 0ms;
    checkData();
    checkTime();
    followUsedUp();
    chooseMode();
}

void PlanStatusCard::checkTime()
{
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(m_remaining).count();
    const bool usedUp = timeUsedUpNow();
    // From 86400 seconds up the tile shows days; 86399 seconds start the countdown at "23:59:59".
    m_showsDays = !usedUp && seconds >= secondsPerDay;
    if (m_showsDays) {
        m_timeUsedUp = false;
        cancelCountdown();
    } else if (!usedUp) {
        // A running countdown keeps its text until its next tick and goes on from the new time left.
        if (!countdownRunning()) {
            m_timeText = countdownText(seconds);
            m_timeUsedUp = false;
        }
        startCountdown(seconds);
    } else {
        m_timeText = countdownText(0);
        // Runs at each check while the time is used up; the pending flag and the stored oid keep
        // the notice from repeating.
        timeUp();
        cancelCountdown();
    }
}

// Also restarts a running count. With 5 seconds left the end timer is set to 6 ticks: the text
// reaches "0:00:00" at the fifth and the count ends at the sixth.
void PlanStatusCard::startCountdown(qint64 seconds)
{
    m_countdownStart = seconds;
    m_countdownClock.start();
    // The count shows 0:00:00 for one tick and ends at the next.
    m_countdownEnd->setInterval(scaledMs((seconds + 1) * tickMs));
    m_countdownEnd->start();
    if (isVisible()) m_tick->start();
}

void PlanStatusCard::cancelCountdown()
{
    m_countdownEnd->stop();
    m_tick->stop();
}

bool PlanStatusCard::countdownRunning() const { return m_countdownEnd->isActive(); }

// Worked out from the clock rather than by counting ticks, so the count stays right after the card
// was hidden and no tick ran. From 90 with 30400 ms elapsed and a period of 1000 ms, 30 ticks have
// passed and 60 remain. A period scaled down to 0 counts as finished.
qint64 PlanStatusCard::countdownSeconds() const
{
    const int period = scaledMs(tickMs);
    const qint64 ticks = period > 0 ? m_countdownClock.elapsed() / period : m_countdownStart;
    return std::max<qint64>(m_countdownStart - ticks, 0);
}

void PlanStatusCard::tick()
{
    m_timeText = countdownText(countdownSeconds());
    rebuildNow();
}

// Works without reading the account again: the data flag is the one from the last check. The tile
// turns to the time so that the user sees what ran out.
void PlanStatusCard::countdownEnded()
{
    cancelCountdown();
    m_timeText = countdownText(0);
    timeUp();
    m_showingData = false;
    followUsedUp();
    rebuildNow();
}

void PlanStatusCard::timeUp()
{
    m_timeUsedUp = true;
    const std::optional<QString> oid = m_account ? oidOf(*m_account) : std::nullopt;
    const bool signedIn = m_account && isSignedIn(*m_account);
    // Without an oid there is no period to remember the notice by, so none is shown.
    if (m_noticePending || !oid) return;
    detach(announceExpiry(*oid, signedIn));
}

// Signals once per used-up spell and oid: a different oid signals again, and having both time and
// data clears the record. While no API host is known nothing is recorded, so a later check can
// still signal.
void PlanStatusCard::followUsedUp()
{
    if (!m_timeUsedUp && !m_dataUsedUp) {
        m_switchedOff.reset();
        return;
    }
    const std::optional<QString> oid = m_account ? oidOf(*m_account) : std::nullopt;
    if (m_switchedOff && m_switchedOff->oid == oid) return;
    // The tunnel may run in the helper though the app thinks it is off: no check of its flags.
    if (!hostState().apiHostKnown || !m_account) return;
    // Recorded before the signal, so that a listener whose work leads back here finds it and does
    // not signal twice.
    m_switchedOff = SwitchedOff{oid};
    Q_EMIT m_account->planUsedUp();
}

QCoro::Task<> PlanStatusCard::announceExpiry(QString oid, bool signedIn)
{
    QPointer<PlanStatusCard> self(this);
    const std::optional<QString> announced = co_await secureRead(securekey::lastOid);
    // The pending flag is tested again because two calls may have been waiting for the stored
    // value together; the first to resume sets it.
    if (!self || announced == oid || m_noticePending) co_return;
    m_noticePending = true;
    co_await appDelay(noticeDelayMs);
    Navigator *navigator = self ? Navigator::of(self) : nullptr;
    // Nothing is stored on this path, so a later check can try the notice again.
    if (!navigator) {
        if (self) m_noticePending = false;
        co_return;
    }
    co_await navigator->showModal(planExpiredNotice(signedIn));
    // Shown is announced, whether or not the card is still there.
    co_await secureWrite(securekey::lastOid, oid);
    // Released only after the write; earlier, a check in between could still read the old oid and
    // show the notice a second time.
    if (self) m_noticePending = false;
}

void PlanStatusCard::render()
{
    const AppTheme &theme = appTheme();
    const LocaleService &texts = locale();
    // Days follow the language; a countdown's text is set by its ticks.
    if (m_showsDays) m_timeText = dayText(texts, m_remaining);
    if (m_showingData) {
        m_tile->setIcon(icon_codes::dataUsage, theme.colors.primary);
        m_tile->setCaption({texts.translate(account::plan_text::dataLeft), textSize});
        m_tile->setValue({m_dataText, textSize, usedUpColor(m_dataUsedUp)});
    } else {
        m_tile->setIcon(icon_codes::timer, theme.colors.primary);
        m_tile->setCaption({texts.translate(account::plan_text::timeLeft), textSize});
        m_tile->setValue({m_timeText, textSize, usedUpColor(m_timeUsedUp)});
    }
}

void PlanStatusCard::showEvent(QShowEvent *event)
{
    PlanStatusView::showEvent(event);
    if (!countdownRunning()) return;
    // The text stood still while hidden, so it is brought up to date before the first tick is due.
    tick();
    m_tick->start();
}

void PlanStatusCard::hideEvent(QHideEvent *event)
{
    PlanStatusView::hideEvent(event);
    // Only the redraw stops; the end timer keeps running, so the plan's end is still acted on
    // while hidden.
    m_tick->stop();
}

} // namespace zatra
