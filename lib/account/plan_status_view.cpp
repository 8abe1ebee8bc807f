/*
 * Holds the checking and mode logic common to the plan views. An account notification only sets a
 * flag and asks for a rebuild; rebuild() then runs the subclass's check() if the flag is set, and
 * render() in any case. Without an account service, time and data both count as used up.
 */
#include "account/plan_status_view.h"

#include "account/account_service.h"
#include "account/plan_used_up.h"
#include "ui/app_theme.h"

#include <utility>

namespace zatra {
namespace {

const QString noData = QStringLiteral("0 B");

} // namespace

PlanStatusView::PlanStatusView(QWidget *parent) : PageBase(parent), m_account(viewService<AccountService>(this)) {}

void PlanStatusView::startChecking()
{
    if (m_account) {
        connect(m_account, &AccountService::changed, this, [this] {
            m_checkPending = true;
            requestRebuild();
        });
    }
    watchLocale();
    check();
    rebuildNow();
}

void PlanStatusView::rebuild()
{
    // Cleared before check() runs, so a notification arriving during the check leads to another
    // one.
    if (std::exchange(m_checkPending, false)) check();
    render();
}

void PlanStatusView::checkData()
{
    m_dataText = m_account ? dataLeftText(*m_account) : noData;
    m_dataUsedUp = !m_account || planUsedUp(*m_account).data;
}

bool PlanStatusView::timeUsedUpNow() const { return !m_account || planUsedUp(*m_account).time; }

void PlanStatusView::chooseMode()
{
    // When both or neither are used up the mode stays as it is, which keeps the user's last tap.
    if (!m_timeUsedUp && m_dataUsedUp) m_showingData = true;
    else if (m_timeUsedUp && !m_dataUsedUp) m_showingData = false;
}

void PlanStatusView::flipMode()
{
    m_showingData = !m_showingData;
    rebuildNow();
}

std::optional<QColor> PlanStatusView::usedUpColor(bool usedUp)
{
    return usedUp ? std::optional<QColor>(appTheme().colors.error) : std::nullopt;
}

} // namespace zatra
