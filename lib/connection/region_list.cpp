#include "connection/region_list.h"

#include "account/account_service.h"
#include "connection/node_service.h"
#include "connection/nodes_page_rules.h"
#include "core/analytics/analytics_service.h"
#include "core/api/api_client.h"
#include "core/app/async.h"
#include "core/app/service_locator.h"
#include "core/l10n/locale_service.h"
#include "shell/content_page_parts.h"
#include "ui/alias_assets.h"
#include "ui/app_theme.h"
#include "ui/icon_catalog.h"
#include "ui/tap_tile.h"
#include "ui/ui_constants.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace zatra {
namespace {

constexpr int flagWidth = 30;
constexpr int rowHeight = 48;
constexpr int titleSize = 15;
constexpr int iconSize = 20;
constexpr int childIndent = 16;
constexpr int loadingBarHeight = 3;

const char *objectNameOf(RegionRowKind kind)
{
    switch (kind) {
    case RegionRowKind::region: return "regionRow";
    case RegionRowKind::node: return "nodeRow";
    case RegionRowKind::group: return "groupRow";
    case RegionRowKind::adminGroup: return "adminGroupRow";
    case RegionRowKind::divider: return "adminDivider";
    }
    return "";
}

// A row's box: the tile's, in the theme's container colour while highlighted.
class RowTile : public TapTile {
public:
    explicit RowTile(bool highlighted) : m_highlighted(highlighted) { setFixedHeight(rowHeight); }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        if (!m_highlighted) {
            TapTile::paintEvent(event);
            return;
        }
        const AppTheme &theme = appTheme();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), theme.tileRadius, theme.tileRadius);
        painter.fillPath(box, theme.colors.primaryContainer);
        painter.strokePath(box, QPen(theme.colors.primary, hasFocus() ? 2 : 1));
    }

private:
    bool m_highlighted;
};

QColor titleColor(const RegionRow &row)
{
    if (!row.disabled) return appTheme().textColor;
    return row.highlighted ? appTheme().warning : appTheme().colors.error;
}

QString rowKey(const RegionRow &row, const QString &parentKey)
{
    return parentKey + u'/' + QLatin1String(objectNameOf(row.kind)) + u':' + row.flag + u':' + row.region;
}

// The test of a tap, and its event with what the tap saw: the list may be gone when the test ends.
QCoro::Task<> testAndLog(QPointer<NodeService> nodes, QString type, QString region, QList<Node> candidates, QPointer<QWidget> context)
{
    QCoro::Task<> test = nodes->testAndSelectNode(type, region, candidates, context);
    co_await std::move(test);
    logEvent(nodes_page_keys::nodeSelectEvent, {{QStringLiteral("type"), type}, {QStringLiteral("region"), region}});
}

} // namespace

RegionList::RegionList(QString type, QWidget *parent)
    : PageBase(parent), m_type(std::move(type)), m_nodes(watchService<NodeService>()), m_account(watchService<AccountService>()),
      m_scroll(new QScrollArea), m_loading(new QProgressBar(this))
{
    setObjectName(QStringLiteral("regionList"));
    watchLocale();
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroll);
    m_loading->setObjectName(QStringLiteral("loadingBar"));
    m_loading->setRange(0, 0);
    m_loading->setTextVisible(false);
    m_loading->setFixedHeight(loadingBarHeight);
    m_loading->hide();
    rebuildNow();
}

void RegionList::setType(const QString &type)
{
    if (type == m_type) return;
    m_type = type;
    requestRebuild();
}

void RegionList::resizeEvent(QResizeEvent *event)
{
    PageBase::resizeEvent(event);
    m_loading->setGeometry(0, 0, width(), loadingBarHeight);
}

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
    if (loading) m_loading->raise();
    if (!m_nodes) return;
    QList<RegionRow> rows = regionRows(rowsInput());
    if (m_shown && rows == m_rows && loading == m_shownLoading) return;
    m_rows = std::move(rows);
    m_shownLoading = loading;
    showRows();
}

void RegionList::showRows()
{
    const int scrolled = m_scroll->verticalScrollBar()->value();
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("regionRows"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 8, 16, 16);
    column->setSpacing(8);
    for (const RegionRow &row : std::as_const(m_rows)) column->addWidget(rowWidget(row, QString()));
    // A tab with no location of its type says so once the list is in.
    if (m_rows.isEmpty() && !m_shownLoading) addEmptyState(column, locale(), QStringLiteral("regionList"), {});
    column->addStretch(1);
    // The old rows go with the widget the scroll area held.
    m_scroll->setWidget(content);
    m_shown = true;
    QTimer::singleShot(0, m_scroll, [scroll = m_scroll, scrolled] { scroll->verticalScrollBar()->setValue(scrolled); });
}

QWidget *RegionList::rowWidget(const RegionRow &row, const QString &parentKey)
{
    if (row.kind == RegionRowKind::divider) {
        auto *line = new QFrame;
        line->setObjectName(QLatin1String(objectNameOf(row.kind)));
        line->setFrameShape(QFrame::HLine);
        return line;
    }
    if (row.kind == RegionRowKind::group || row.kind == RegionRowKind::adminGroup) return expandable(row, rowKey(row, parentKey));
    QWidget *tile = tileOf(row);
    connect(static_cast<TapTile *>(tile), &TapTile::tapped, this, [this, row] { tapped(row); });
    return tile;
}

QWidget *RegionList::tileOf(const RegionRow &row)
{
    auto *tile = new RowTile(row.highlighted);
    tile->setObjectName(QLatin1String(objectNameOf(row.kind)));
    tile->setProperty("region", row.region);
    auto *line = new QHBoxLayout(tile);
    line->setContentsMargins(12, 0, 12, 0);
    line->setSpacing(12);
    auto *flag = new QLabel;
    flag->setObjectName(QStringLiteral("flag"));
    flag->setFixedWidth(flagWidth);
    flag->setPixmap(flagOf(row.flag));
    auto *title = new QLabel(row.title);
    title->setObjectName(QStringLiteral("title"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(appFont(titleSize, row.highlighted ? QFont::Bold : QFont::Normal));
    QPalette palette = title->palette();
    palette.setColor(QPalette::WindowText, titleColor(row));
    title->setPalette(palette);
    line->addWidget(flag);
    line->addWidget(title, 1);
    return tile;
}

QWidget *RegionList::expandable(const RegionRow &row, const QString &key)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    QWidget *tile = tileOf(row);
    const bool expanded = m_expanded.value(key, row.expanded);
    tile->setProperty("expanded", expanded);
    const QPixmap chevron = IconCatalog::pixmap(icon_codes::chevronRight, iconSize, appTheme().textColor, devicePixelRatioF());
    auto *sign = new QLabel;
    sign->setObjectName(QStringLiteral("expandSign"));
    sign->setPixmap(expanded ? chevron.transformed(QTransform().rotate(90)) : chevron);
    static_cast<QHBoxLayout *>(tile->layout())->addWidget(sign);
    column->addWidget(tile);

    auto *children = new QWidget;
    children->setObjectName(QStringLiteral("children"));
    auto *inner = new QVBoxLayout(children);
    inner->setContentsMargins(childIndent, 0, 0, 0);
    inner->setSpacing(8);
    for (const RegionRow &child : row.children) inner->addWidget(rowWidget(child, key));
    children->setVisible(expanded);
    column->addWidget(children);
    connect(static_cast<TapTile *>(tile), &TapTile::tapped, this, [this, key, tile, children, sign, chevron] {
        const bool now = !tile->property("expanded").toBool();
        m_expanded.insert(key, now);
        children->setVisible(now);
        tile->setProperty("expanded", now);
        sign->setPixmap(now ? chevron.transformed(QTransform().rotate(90)) : chevron);
    });
    return box;
}

void RegionList::tapped(const RegionRow &row)
{
    if (!m_nodes) return;
    detach(testAndLog(m_nodes, m_type, row.region, row.nodes, QPointer<QWidget>(this)));
}

QPixmap RegionList::flagOf(const QString &code)
{
    if (code.isEmpty() || !m_nodes) return {};
    const QString asset = m_nodes->regionFlagAsset(code);
    if (const auto kept = m_flags.constFind(asset); kept != m_flags.constEnd()) return *kept;
    const std::optional<QImage> image = loadAssetImage(asset);
    if (!image) {
        // The brand flag stands in once it is resolved; when that fails too there is nothing more to try.
        const QString country = plainCountryCode(code, true);
        if (!m_nodes->noFlagCodes().contains(country) && !m_flagsFailing.contains(country)) {
            m_flagsFailing.insert(country);
            detach(flagFailed(code));
        }
        return {};
    }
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
    if (!self) co_return;
    m_flagsFailing.remove(plainCountryCode(code, true));
    m_shown = false; // the rows are the same, their flags are not
    requestRebuild();
}

} // namespace zatra
