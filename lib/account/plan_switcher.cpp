/*
 * Lists the user's plan periods and lets the user switch to another enabled one. check() follows
 * both services and starts a load after a sign-in; rebuild() draws all rows anew from the current
 * state. A tap runs through choose(), confirmSwitch() and runSwitch(), which ends in switched() or
 * switchFailed(). m_chosenOid holds the period being switched to and takes the mark from
 * m_currentOid until the switch ends, while m_switching keeps a second switch from starting. The
 * coroutines check that the widget still exists after each wait.
 */
#include "account/plan_switcher.h"

#include "account/access_service.h"
#include "account/account_form.h"
#include "account/account_keys.h"
#include "account/account_service.h"
#include "account/days_left.h"
#include "core/analytics/analytics_service.h"
#include "core/app/async.h"
#include "core/l10n/locale_service.h"
#include "ui/app_theme.h"
#include "ui/confirm_dialog.h"
#include "ui/content_page_parts.h"
#include "ui/popup_dialog.h"
#include "ui/wrap_layout.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QRadioButton>
#include <QVBoxLayout>

#include <functional>
#include <utility>

namespace zatra {
namespace {

namespace plan = account::plan_switch;

constexpr int titleSize = 26;
constexpr int titleGap = 10;
constexpr int barMargin = 10;
constexpr int idleGap = 4;
constexpr int headerSize = 16;
constexpr int nameSize = 14;
constexpr int detailSize = 12;
constexpr int rowGap = 8;
const QColor amber(0xF8, 0xB5, 0x00);

// A period's row: a tap anywhere on it, or Space or Enter while it has the
// focus, chooses it. The radio only shows the mark.
class PeriodRow : public QWidget {
public:
    explicit PeriodRow(std::function<void()> onTap) : m_onTap(std::move(onTap)) { setFocusPolicy(Qt::StrongFocus); }

protected:
    // The press must be accepted, or it goes on to the parent and this row never receives the
    // release.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Moving off the row before letting go cancels the tap.
        if (rect().contains(event->position().toPoint())) m_onTap();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() != Qt::Key_Space && event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
            // The base class leaves keys it does not use to the parent.
            QWidget::keyPressEvent(event);
            return;
        }
        m_onTap();
    }

private:
    std::function<void()> m_onTap;
};

QLabel *rowLabel(const QString &name, const QString &text, int pixelSize, const QColor &color, QFont::Weight weight = QFont::Normal)
{
    auto *label = new QLabel(text);
    label->setObjectName(name);
    // Plan names come from data, so any markup in them is shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setFont(appFont(pixelSize, weight));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    return label;
}

QString payTimeText(const LocaleService &locale, const Access &period)
{
    if (!period.payTime) return locale.translate(account::plan_text::notApplicable);
    return period.payTime->toLocalTime().toString(plan::datePattern);
}

} // namespace

QString periodDaysText(const LocaleService &locale, const Access &period, PeriodDays days)
{
    return daysLeftText(locale, days == PeriodDays::left ? period.secondsLeft : period.time, plan::daysRemain);
}

QString periodDevicesText(const LocaleService &locale, qint64 link)
{
    // Only exactly 1 takes the singular; 0 takes the plural like 2 and more.
    return locale.translate(link == 1 ? plan::device : plan::devicePlural, {{plan::countVariable, link}});
}

PlanSwitcher::PlanSwitcher(QWidget *parent)
    : PageBase(parent), m_account(viewService<AccountService>(this)), m_accesses(viewService<AccessService>(this)),
      m_column(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("planSwitcher"));
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    watchLocale();
    watch(m_account);
    watch(m_accesses);
    if (m_account) connect(m_account, &AccountService::changed, this, &PlanSwitcher::check);
    if (m_accesses) connect(m_accesses, &AccessService::changed, this, &PlanSwitcher::check);
    // Before the first build, so that the current period is known when the rows are marked.
    check();
    rebuildNow();
}

void PlanSwitcher::check()
{
    if (!m_account) return;
    const bool signedIn = isSignedIn(*m_account);
    // A change from signed out to signed in asks for a load, and the wish is kept across calls
    // until the services are free to carry it out.
    m_reloadWanted = m_reloadWanted || (!m_signedIn && signedIn);
    m_signedIn = signedIn;
    const std::optional<User> &user = m_account->user();
    // Followed at each notification, even when no load starts, so the mark keeps up with changes
    // made elsewhere.
    m_currentOid = user ? user->oid : std::nullopt;
    // Held back, the load runs at a later notification.
    if (!m_reloadWanted || m_account->busy() || (m_accesses && m_accesses->loading())) return;
    // Cleared first: a refresh that fails at once notifies before it returns.
    m_reloadWanted = false;
    const std::optional<QString> token = user ? std::optional<QString>(user->token) : std::nullopt;
    detach(refreshDevices());
    if (m_accesses) detach(m_accesses->loadAccesses(token));
}

QCoro::Task<> PlanSwitcher::refreshDevices()
{
    QPointer<PlanSwitcher> self(this);
    StatusRefresh refresh;
    refresh.devices = true;
    const AccountResult<User> refreshed = co_await m_account->refreshUserStatus(std::move(refresh));
    // A failed refresh leaves the device count and current period as they were.
    if (!self || !refreshed.done()) co_return;
    m_deviceCount = refreshed.value.tokens.size();
    m_currentOid = refreshed.value.oid;
}

// The chosen period wins during a switch, then the current one. With neither, the empty text
// results, which also matches a period without an oid.
QString PlanSwitcher::markedOid() const { return m_chosenOid.value_or(m_currentOid.value_or(QString())); }

void PlanSwitcher::rebuild()
{
    const LocaleService &texts = locale();
    // The rows are made anew each time, so nothing may keep a pointer to one across a rebuild.
    clearLayout(m_column);
    auto *title =
        rowLabel(QStringLiteral("planSwitcherTitle"), texts.translate(plan::title), titleSize, appTheme().colors.primary, QFont::Bold);
    title->setAlignment(Qt::AlignCenter);
    m_column->addWidget(title);
    m_column->addSpacing(titleGap);
    if (m_accesses && m_accesses->loading()) {
        auto *bar = new QWidget;
        auto *margins = new QHBoxLayout(bar);
        margins->setContentsMargins(barMargin, 0, barMargin, 0);
        margins->addWidget(loadingBar(QStringLiteral("planSwitcherProgress")));
        m_column->addWidget(bar);
    } else {
        m_column->addSpacing(idleGap);
    }
    // In a widget of its own: a rebuild takes widgets, not nested layouts, out of the column.
    auto *header = new QWidget;
    auto *columns = new QHBoxLayout(header);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->addWidget(rowLabel(QStringLiteral("planHeader"), texts.translate(plan::planColumn), headerSize, Qt::black, QFont::Bold), 1);
    QLabel *paid = rowLabel(QStringLiteral("planHeader"), texts.translate(plan::payTimeColumn), headerSize, Qt::black, QFont::Bold);
    // Over the pay times, which stand at the right.
    paid->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    columns->addWidget(paid, 1);
    m_column->addWidget(header);
    // Without the access service only the title and the column headings appear.
    if (!m_accesses) return;
    for (const Access &period : m_accesses->enabledAccesses()) addRow(period, true);
    for (const Access &period : m_accesses->disabledAccesses()) addRow(period, false);
}

void PlanSwitcher::addRow(const Access &period, bool enabled)
{
    const LocaleService &texts = locale();
    const QString oid = period.oid.value_or(QString());
    // A disabled period is never drawn as current, even if its oid is the user's.
    const bool current = enabled && period.oid == m_currentOid;
    const QColor nameColor = !enabled ? appTheme().colors.error : current ? appTheme().colors.primary : QColor(Qt::black);
    const QColor textColor = !enabled ? appTheme().colors.error : current ? amber : QColor(Qt::black);

    // The period is copied into the handler, because the row outlives the loop and the service's
    // list may change before the tap. Rows of disabled periods take the tap but do nothing.
    auto *row = new PeriodRow([this, period, enabled] {
        if (enabled) choose(period);
    });
    row->setObjectName(QStringLiteral("planRow"));
    row->setProperty("oid", oid);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, rowGap, 0, rowGap);
    auto *radio = new QRadioButton;
    radio->setObjectName(QStringLiteral("planRadio"));
    // The mark moves to the chosen period as soon as a switch starts, while the colours stay with
    // the current period until the switch has succeeded.
    radio->setChecked(oid == markedOid());
    radio->setEnabled(enabled);
    radio->setFocusPolicy(Qt::NoFocus);
    // Clicks on the radio fall through to the row, so the radio never checks itself and the mark
    // stays under the control of rebuild().
    radio->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->addWidget(radio, 0, Qt::AlignTop);

    auto *lines = new QVBoxLayout;
    auto *first = new QHBoxLayout;
    first->addWidget(rowLabel(QStringLiteral("planName"), period.name, nameSize, nameColor, QFont::Bold), 1);
    auto *paid = rowLabel(QStringLiteral("planPayTime"), payTimeText(texts, period), nameSize, textColor, QFont::Bold);
    paid->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    first->addWidget(paid);
    lines->addLayout(first);
    // The current period and disabled ones show the days left; other enabled ones show their full
    // length.
    const PeriodDays days = current || !enabled ? PeriodDays::left : PeriodDays::length;
    lines->addWidget(rowLabel(QStringLiteral("planDays"), periodDaysText(texts, period, days), detailSize, textColor));
    lines->addWidget(rowLabel(QStringLiteral("planDevices"), periodDevicesText(texts, period.link), detailSize, textColor));
    line->addLayout(lines, 1);
    m_column->addWidget(row);
}

void PlanSwitcher::choose(const Access &period)
{
    // A tap on the marked row asks nothing; during a switch that is the row being switched to.
    if (period.oid.value_or(QString()) == markedOid()) return;
    detach(confirmSwitch(period));
}

// Takes the period by value, since the row and its copy may be gone before the dialog is answered.
QCoro::Task<> PlanSwitcher::confirmSwitch(Access period)
{
    const QPointer<PlanSwitcher> self(this);
    // A period for 2 devices with 3 signed in warns; 3 with 3 does not. The count is taken before
    // the dialog opens and stays fixed for it.
    const bool warnDevices = period.link < m_deviceCount;
    auto *dialog = new ConfirmDialog([warnDevices] {
        const LocaleService &texts = localeServiceOf();
        ConfirmOptions options;
        options.title = texts.translate(plan::confirmTitle);
        options.showCancel = true;
        if (warnDevices) {
            QLabel *body = rowLabel(QStringLiteral("planSwitchBody"), texts.translate(plan::confirmBody), detailSize, Qt::black);
            body->setWordWrap(true);
            options.body = {body};
        }
        return options;
    });
    dialog->setObjectName(QStringLiteral("planSwitchConfirm"));
    const QVariant answer = co_await showDialog(dialog);
    // Anything but an explicit yes ends here, including a dialog closed without an answer.
    // m_switching is tested because another switch may have started while this dialog was open.
    if (!self || answer != QVariant(true) || m_switching) co_return;
    m_chosenOid = period.oid.value_or(QString());
    co_await runSwitch();
}

// Needs m_chosenOid to be set. Returning early leaves it untouched.
QCoro::Task<> PlanSwitcher::runSwitch()
{
    const QPointer<PlanSwitcher> self(this);
    const QPointer<AccountService> account = m_account;
    if (m_switching || !account || !m_chosenOid) co_return;
    m_switching = true;
    requestRebuild();
    // Kept both here and in the member: switched() and switchFailed() close the dialog through the
    // member, and the local handle still closes it when the widget is gone.
    const ModalHandle loading = showLoadingDialog();
    m_loading = loading;
    // Copied, because the member is cleared before this coroutine ends.
    const QString oid = *m_chosenOid;
    const AccountResult<User> result = co_await account->switchPlan(oid);
    // An outcome that is neither done nor failed shows no message and goes straight to the
    // clean-up below.
    if (self && result.done()) switched(result.value);
    else if (self && result.failed()) switchFailed(result.error);
    logEvent(plan::event);
    // Every end frees the switcher and closes the loading dialog, also when
    // the device-logged-out path took the failure over.
    if (self) {
        // After switched() or switchFailed() this repeats what they did; for the other outcomes it
        // is the only place that clears the state.
        m_switching = false;
        m_chosenOid.reset();
        requestRebuild();
    }
    loading.close();
}

// Takes the device count and current period from the answer, so the rows are right without loading
// again. The loading dialog closes before the success message opens, so the two do not overlap.
void PlanSwitcher::switched(const User &user)
{
    m_switching = false;
    m_chosenOid.reset();
    m_deviceCount = user.tokens.size();
    m_currentOid = user.oid;
    requestRebuild();
    m_loading.close();
    detach(showFormSuccess(QStringLiteral("planSwitchSuccess"), locale().translate(plan::successTitle)));
}

// m_currentOid is left alone, so clearing the chosen period puts the mark back on the current one.
// An error without a message of its own shows just the title and an empty text.
void PlanSwitcher::switchFailed(const std::exception_ptr &error)
{
    m_switching = false;
    m_chosenOid.reset();
    requestRebuild();
    m_loading.close();
    detach(showFormFailure(QStringLiteral("planSwitchFailed"), locale().translate(plan::failedTitle),
                           accountErrorMessage(error).value_or(QString())));
}

} // namespace zatra
