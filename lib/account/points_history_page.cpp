/*
 * Shows the points history as a three-column grid and decides when it is loaded. checkUser runs at
 * construction and at every change of the account service; it notes a new sign-in in m_loadWanted
 * and starts the load once the service is free. rebuildPage draws the whole table afresh from the
 * service's pointsHistory, so the page keeps no rows of its own. After a failure the refresh
 * action calls startLoad directly.
 */
#include "account/points_history_page.h"

#include "account/account_keys.h"
#include "account/account_required_prompt.h"
#include "account/account_service.h"
#include "account/entry_fields.h"
#include "core/api/fetch_freshness.h"
#include "core/app/async.h"
#include "core/l10n/locale_service.h"
#include "routes/route_names.h"
#include "ui/app_theme.h"
#include "ui/content_page_parts.h"
#include "ui/scroll_hint_view.h"
#include "ui/wrap_layout.h"

#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace zatra {
namespace {

namespace history = account::history;

constexpr int headerPixels = 16;
constexpr int rowPixels = 14;
constexpr int gap = 16;

// The values are both the grid columns and the indexes into the cells given to addRow, so the
// lists in rebuildPage must keep this order.
enum Column { dateColumn, activityColumn, pointsColumn };

QString dateText(const QJsonObject &row, const LocaleService &texts)
{
    const std::optional<QDateTime> date = parseServerDate(textForm(row.value(history::date)));
    return date ? date->toLocalTime().toString(history::datePattern) : texts.translate(account::plan_text::notApplicable);
}

QString activityText(const QJsonObject &row, const LocaleService &texts)
{
    const QString activity = row.value(history::activity).toString();
    // An item that is no text (a number, an object) shows as none.
    const QJsonValue item = row.value(history::activityItem);
    const QString own = item.isString() ? item.toString() : QString();
    // An activity the app has no text for (a welcome bonus) shows the service's own words.
    const bool unknown = activity.isEmpty() || activity == account::plan_text::notApplicable;
    // With an unknown activity and the item "Welcome" the cell reads "Welcome"; an item of blanks
    // falls through to the notApplicable text.
    if (unknown && !own.trimmed().isEmpty()) return own;
    return texts.translate(unknown ? account::plan_text::notApplicable : activity, {{history::itemVariable, own}});
}

QString pointsText(const QJsonObject &row, const LocaleService &texts)
{
    return textForm(row.value(history::points)).value_or(texts.translate(account::plan_text::notApplicable));
}

} // namespace

PointsHistoryPage::PointsHistoryPage(QWidget *parent) : PointsHistoryPage(new QWidget, parent) {}

// The column comes in as an argument because the base class needs it inside the scroll view before
// m_column can be laid out on it.
PointsHistoryPage::PointsHistoryPage(QWidget *column, QWidget *parent)
    : PageScaffold(new ScrollHintView(column), ScaffoldOptions{.title = QString()}, parent), m_column(new QVBoxLayout(column))
{
    setObjectName(page_names::pointsHistoryPage);
    column->setAutoFillBackground(false);
    m_column->setContentsMargins(0, 0, 0, gap);
    m_column->setSpacing(gap);
    watchLocale();
    m_account = watchService<AccountService>();
    // Must exist before checkUser, which asks through it when no one is signed in.
    m_accountPrompt = new AccountRequiredPrompt(this, m_account);
    if (m_account) connect(m_account, &AccountService::changed, this, &PointsHistoryPage::checkUser);
    checkUser();
    rebuildNow();
}

void PointsHistoryPage::checkUser()
{
    if (!m_account) return;
    const bool signedIn = isSignedIn(*m_account);
    // The wish stays set until a load starts. If the user signs in while the service is busy, the
    // changed signal at the end of that load brings control back here and the new one begins.
    m_loadWanted = m_loadWanted || (!m_wasSignedIn && signedIn);
    m_wasSignedIn = signedIn;
    if (!signedIn) {
        m_accountPrompt->ask();
        return;
    }
    if (!m_loadWanted || m_account->historyBusy) return;
    // Cleared before the start, so a changed signal during the load does not ask for it again.
    m_loadWanted = false;
    startLoad();
}

void PointsHistoryPage::startLoad()
{
    // The task runs at once up to its first wait, so historyBusy is already set when the page is
    // redrawn.
    followPageLoad(this, m_load, m_account->loadPointsHistory());
    // The bar shows the load that just began.
    requestRebuild();
}

void PointsHistoryPage::rebuildPage()
{
    const LocaleService &texts = locale();
    setTitle(texts.translate(history::title));
    clearLayout(m_column);
    if (m_account && m_account->historyBusy) m_column->addWidget(loadingBar(QStringLiteral("historyProgress")));
    auto *table = new QWidget;
    table->setObjectName(QStringLiteral("historyTable"));
    // addRow writes into m_table, so it must point to this rebuild's grid before the first row is
    // added.
    m_table = new QGridLayout(table);
    m_table->setContentsMargins(gap, 0, gap, 0);
    m_table->setHorizontalSpacing(gap);
    m_table->setVerticalSpacing(gap / 2);
    m_table->setColumnStretch(activityColumn, 1);
    // The header takes grid row 0, which is why entry i goes to row i + 1.
    addRow(0, {texts.translate(history::dateColumn), texts.translate(history::activityColumn), texts.translate(history::pointsColumn)},
           true);
    const QList<QJsonObject> rows = m_account ? m_account->pointsHistory : QList<QJsonObject>();
    for (int i = 0; i < rows.size(); ++i)
        addRow(i + 1, {dateText(rows[i], texts), activityText(rows[i], texts), pointsText(rows[i], texts)}, false);
    m_column->addWidget(table);
    // The table stays above the failure notice, so rows from an earlier load remain readable. The
    // refresh checks the service when clicked, since its state may have changed after this
    // rebuild.
    if (m_load.failed()) {
        addFailedState(m_column, texts, QStringLiteral("history"), [this] {
            if (m_account && !m_account->historyBusy) startLoad();
        });
    }
    m_column->addStretch(1);
}

void PointsHistoryPage::addRow(int row, const QStringList &cells, bool header)
{
    // cells is indexed up to pointsColumn, so it must hold three texts.
    for (int column = dateColumn; column <= pointsColumn; ++column) {
        auto *cell = new QLabel(cells[column]);
        cell->setObjectName(header ? QStringLiteral("historyHeader") : QStringLiteral("historyCell"));
        // Some texts are the service's own words; markup in them is shown as it stands.
        cell->setTextFormat(Qt::PlainText);
        cell->setFont(appFont(header ? headerPixels : rowPixels, QFont::Bold));
        Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
        if (column == activityColumn) cell->setWordWrap(true);
        if (column == pointsColumn) alignment = (header ? Qt::AlignHCenter : Qt::AlignRight) | Qt::AlignVCenter;
        cell->setAlignment(alignment);
        m_table->addWidget(cell, row, column);
    }
}

} // namespace zatra
