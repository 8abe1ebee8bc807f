/*
 * Shows one node type's locations as a tree and keeps it current. A rebuild collects a
 * RegionRowsInput from the services, has regionRows turn it into rows and compares these with the
 * last ones shown; a difference resets the model, after which expansions and scroll position are
 * put back. Taps come from the view and either toggle a group or start a detached node test. Flags
 * are fetched the other way round: the delegate asks for them while painting, and one that cannot
 * be loaded starts a coroutine that repaints the rows when it ends.
 */
#include "connection/region_list.h"

#include "account/account_service.h"
#include "connection/node_service.h"
#include "connection/nodes_page_rules.h"
#include "connection/region_rows_model.h"
#include "connection/region_rows_view.h"
#include "core/analytics/analytics_service.h"
#include "core/api/api_client.h"
#include "core/app/async.h"
#include "core/app/service_locator.h"
#include "core/l10n/locale_service.h"
#include "ui/alias_assets.h"
#include "ui/content_page_parts.h"
#include "ui/loading_line.h"

#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace zatra {
namespace {

constexpr int flagWidth = 30;
constexpr int loadingBarHeight = 3;
constexpr int rowsMargin = 8;

// The test of a tap, and its event with what the tap saw: the list may be gone when the test ends.
QCoro::Task<> testAndLog(QPointer<NodeService> nodes, QString type, QString region, QList<Node> candidates, QPointer<QWidget> context)
{
    // The parameters are taken by value, so the coroutine's frame keeps them over the suspension.
    // The event is logged once the test ends, without looking at how it went.
    QCoro::Task<> test = nodes->testAndSelectNode(type, region, candidates, context);
    co_await std::move(test);
    logEvent(nodes_page_keys::nodeSelectEvent, {{QStringLiteral("type"), type}, {QStringLiteral("region"), region}});
}

} // namespace

RegionList::RegionList(QString type, QWidget *parent)
    : PageBase(parent), m_type(std::move(type)), m_nodes(watchService<NodeService>()), m_account(watchService<AccountService>()),
      m_model(new RegionRowsModel(this)), m_view(new RegionRowsView), m_loading(new LoadingLine(loadingBarHeight, this))
{
    setObjectName(QStringLiteral("regionList"));
    watchLocale();
    m_view->setObjectName(QStringLiteral("regionRows"));
    m_view->setItemDelegate(new RegionRowDelegate([this](const QString &code) { return flagOf(code); }, m_view));
    m_view->setModel(m_model);
    connect(m_view, &RegionRowsView::tapped, this, &RegionList::tapped);
    auto *layout = new QVBoxLayout(this);
    // Above the first tile, and below the last one's gap.
    layout->setContentsMargins(0, rowsMargin, 0, rowsMargin);
    layout->addWidget(m_view);
    m_loading->setObjectName(QStringLiteral("loadingBar"));
    m_loading->hide();
    rebuildNow();
}

// Expansions are kept by row key, which holds no type, so a country opened under one type is also
// open under the next.
void RegionList::setType(const QString &type)
{
    if (type == m_type) return;
    m_type = type;
    requestRebuild();
}

void RegionList::resizeEvent(QResizeEvent *event)
{
    PageBase::resizeEvent(event);
    // The bar is in no layout, since it lies over the rows, so its width has to follow the list's
    // here.
    m_loading->setGeometry(0, 0, width(), loadingBarHeight);
}

// Needs m_nodes, which rebuild() checks first. Without an account service the user counts as no
// administrator, and a type with no entry gives empty node maps.
RegionRowsInput RegionList::rowsInput() const
{
    RegionRowsInput input;
    input.type = m_type;
    input.enabled = m_nodes->enabledNodes().value(m_type);
    input.disabled = m_nodes->disabledNodes().value(m_type);
    input.selection = m_nodes->selection();
    input.weights = m_nodes->regionWeights();
    const LocaleService &texts = locale();
    input.naming.serverNames = m_nodes->regionNames().value(texts.currentLanguage());
    input.naming.translations = texts.translations().value(texts.currentLanguage());
    input.admin = m_account && isAdmin(*m_account);
    return input;
}

void RegionList::rebuild()
{
    const auto client = locator().getIfReady<ApiClient>();
    const bool loading = client && client->inFlight().value(nodekey::nodeList);
    m_loading->setVisible(loading);
    // The view joined this widget after the bar was made and so lies above it; without the raise
    // the bar would be hidden behind it.
    if (loading) m_loading->raise();
    if (!m_nodes) return;
    QList<RegionRow> rows = regionRows(rowsInput());
    // Equal rows are not enough to stop here. With no rows while loading and still none
    // afterwards, the rows match but the empty state has to appear, so the loading flag is
    // compared too. m_shown lets the very first build through.
    if (m_shown && rows == m_rows && loading == m_shownLoading) return;
    m_rows = std::move(rows);
    m_shownLoading = loading;
    showRows();
}

void RegionList::showRows()
{
    // Read before setRows, because the model reset drops both the scroll position and the
    // expansions.
    const int scrolled = m_view->verticalScrollBar()->value();
    m_model->setRows(m_rows);
    restoreExpansions(QModelIndex());
    // A tab with no location of its type says so once the list is in.
    showEmptyState(m_rows.isEmpty() && !m_shownLoading);
    m_shown = true;
    // Put off to the next turn of the event loop, when the view can have laid out the new rows;
    // set at once, the value could be cut to a scroll range that is still too short. With the view
    // as context, the call is dropped if the view goes first.
    QTimer::singleShot(0, m_view, [view = m_view, scrolled] { view->verticalScrollBar()->setValue(scrolled); });
}

// The expansions the user chose, else the rows' own.
void RegionList::restoreExpansions(const QModelIndex &parent)
{
    for (int i = 0; i < m_model->rowCount(parent); ++i) {
        const QModelIndex index = m_model->index(i, 0, parent);
        const RegionRow *row = m_model->rowAt(index);
        if (row->children.isEmpty()) continue;
        // After a reset all rows are collapsed, so there is nothing to do for a closed one. A
        // stored false wins over a row that asks to be expanded: a selected country the user
        // closed stays closed.
        if (m_expanded.value(index.data(RegionRowsModel::KeyRole).toString(), row->expanded)) m_view->setExpanded(index, true);
        // Goes on below collapsed rows too, so that a country opened again shows its regions as
        // they were left.
        restoreExpansions(index);
    }
}

void RegionList::showEmptyState(bool shown)
{
    m_view->setVisible(!shown);
    // m_empty is set exactly while the empty state shows, so a repeated call with the same value
    // neither builds a second widget nor deletes twice.
    if (shown == (m_empty != nullptr)) return;
    if (!shown) {
        delete m_empty;
        m_empty = nullptr;
        return;
    }
    m_empty = new QWidget;
    auto *column = new QVBoxLayout(m_empty);
    column->setContentsMargins(16, 0, 16, rowsMargin);
    addEmptyState(column, locale(), QStringLiteral("regionList"), {});
    column->addStretch(1);
    layout()->addWidget(m_empty);
}

void RegionList::tapped(const QModelIndex &index)
{
    const RegionRow *row = m_model->rowAt(index);
    // The pointer leads into the model's rows and is good only until the next setRows.
    if (!row) return;
    if (row->kind == RegionRowKind::group || row->kind == RegionRowKind::adminGroup) {
        const bool now = !m_view->isExpanded(index);
        m_expanded.insert(index.data(RegionRowsModel::KeyRole).toString(), now);
        m_view->setExpanded(index, now);
        return;
    }
    if (!m_nodes) return;
    // The coroutine gets its own copies of the region and nodes, since a rebuild during the test
    // replaces the row they come from.
    detach(testAndLog(m_nodes, m_type, row->region, row->nodes, QPointer<QWidget>(this)));
}

// Called from the delegate while it paints, so it must return at once: a kept pixmap, a freshly
// loaded one, or a null one that leaves the flag's place blank. The cache goes by asset, so codes
// with the same asset share a pixmap.
QPixmap RegionList::flagOf(const QString &code)
{
    if (code.isEmpty() || !m_nodes) return {};
    const QString asset = m_nodes->regionFlagAsset(code);
    if (const auto kept = m_flags.constFind(asset); kept != m_flags.constEnd()) return *kept;
    const std::optional<QImage> image = loadAssetImage(asset);
    if (!image) {
        // The brand flag stands in once it is resolved; when that fails too there is nothing more to try.
        const QString country = plainCountryCode(code, true);
        // Painting asks again and again; without the set of codes in progress, each repaint would
        // start another flagFailed for the same country.
        if (!m_nodes->noFlagCodes().contains(country) && !m_flagsFailing.contains(country)) {
            m_flagsFailing.insert(country);
            detach(flagFailed(code));
        }
        return {};
    }
    // Scaled in device pixels, then marked with the ratio: at a ratio of 2 the image is 60 pixels
    // wide and still takes 30 in the layout.
    QPixmap flag = QPixmap::fromImage(image->scaledToWidth(int(flagWidth * devicePixelRatioF()), Qt::SmoothTransformation));
    flag.setDevicePixelRatio(devicePixelRatioF());
    m_flags.insert(asset, flag);
    return flag;
}

QCoro::Task<> RegionList::flagFailed(QString code)
{
    QPointer<RegionList> self(this);
    QPointer<NodeService> nodes = m_nodes;
    QCoro::Task<> marked = nodes->markFlagMissing(code);
    co_await std::move(marked);
    // The list may have been destroyed during the wait, so no member may be touched before this
    // check.
    if (!self) co_return;
    // Must be the same key flagOf inserted. From here on noFlagCodes decides whether the country
    // is tried again.
    m_flagsFailing.remove(plainCountryCode(code, true));
    // The rows are the same, their flags are not.
    m_view->viewport()->update();
}

} // namespace zatra
