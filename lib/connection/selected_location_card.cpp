/*
 * Draws the selected region on a tappable card and runs two side jobs from the same rebuild:
 * dropping a due free sign-up selection and picking a first location. Each rebuild reads the node
 * service's selection afresh and hands its region to the show methods, which switch the visibility
 * of widgets made once in the constructor. An empty region means that nothing is selected. The
 * side jobs run later or without being waited for, so flags in the card prevent a second start.
 * The two coroutines check that the card still lives after their wait, then ask for another
 * rebuild.
 */
#include "connection/selected_location_card.h"

#include "account/access_service.h"
#include "account/account_keys.h"
#include "account/account_service.h"
#include "connection/node_service.h"
#include "connection/tunnel_service.h"
#include "core/app/async.h"
#include "core/app/root_context.h"
#include "core/app/service_locator.h"
#include "core/l10n/locale_service.h"
#include "routes/route_names.h"
#include "ui/alias_assets.h"
#include "ui/app_theme.h"
#include "ui/icon_catalog.h"
#include "ui/lines_label.h"
#include "ui/links.h"
#include "ui/progress_ring.h"
#include "ui/tap_tile.h"
#include "ui/ui_constants.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

namespace zatra {
namespace {

namespace card_text {
const QString notSelected = QStringLiteral("not_selected");
const QString regionSelect = QStringLiteral("region_select");
const QString nodeFree = QStringLiteral("node_free");
const QString nodeVip = QStringLiteral("node_vip");
const QString nodeSvip = QStringLiteral("node_svip");
// The administrators' line names the state as it stands, untranslated.
const QString disabled = QStringLiteral("disabled");
} // namespace card_text

const QString typeExtraKey = QStringLiteral("type");

constexpr int flagDiameter = 40;
constexpr int iconSize = 24;
constexpr int padding = 12;
constexpr int spacing = 12;
constexpr int adminTextSize = 12;
constexpr int nameTextSize = 15;
constexpr int typeTextSize = 11;
constexpr int notSelectedTextSize = 16;
constexpr int searchingTextSize = 12;
constexpr int searchingLines = 4;

QLabel *textLabel(const QString &name, int pixelSize, QFont::Weight weight = QFont::Normal)
{
    auto *label = new QLabel;
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(appFont(pixelSize, weight));
    return label;
}

void setTextColor(QLabel *label, const QColor &color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// The image cut to a circle of the diameter, filling it.
QPixmap roundImage(const QImage &image, int diameter, qreal devicePixelRatio)
{
    QPixmap round(QSize(diameter, diameter) * devicePixelRatio);
    round.setDevicePixelRatio(devicePixelRatio);
    round.fill(Qt::transparent);
    QPainter painter(&round);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, diameter, diameter));
    painter.setClipPath(circle);
    // Expanding makes the shorter side fit and the longer one overflow, and the offset then
    // centres the cut. For an 80 pixel target a 60 by 40 image becomes 120 by 80 with an offset of
    // 20 and 0, so 20 columns drop off at each side.
    const QImage filled = image.scaled(round.size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QPoint offset((filled.width() - round.width()) / 2, (filled.height() - round.height()) / 2);
    painter.drawImage(QRectF(0, 0, diameter, diameter), filled, QRectF(offset, round.size()));
    return round;
}

// The regions of the type in the order the server listed them.
QStringList listedRegions(const QJsonObject &rawNodes, const QString &type)
{
    // QJsonObject walks its lists in key order, so the server's order holds within one list, not
    // between lists. Regions B, A, B give B, A: the first mention sets the place.
    QStringList regions;
    for (auto list = rawNodes.begin(); list != rawNodes.end(); ++list) {
        for (const QJsonValue &entry : list.value().toArray()) {
            const std::optional<Node> node = entry.isObject() ? parseServerNode(entry.toObject(), list.key()) : std::nullopt;
            // A node's own type wins over the key of the list it stands in; the key serves nodes
            // without one. Entries that do not parse are passed over.
            if (!node || node->type.value_or(list.key()) != type) continue;
            const QString region = node->region.value_or(QString());
            if (!regions.contains(region)) regions.append(region);
        }
    }
    return regions;
}

// The first region of candidates in the order of the list; a region the
// list does not name (none should be) comes after those it does.
QString firstListedRegion(const NodesByRegion &candidates, const QJsonObject &rawNodes, const QString &type)
{
    // candidates must hold at least one region, because firstKey() needs an entry.
    // autoSelectWhenDue() returns before this on an empty map.
    for (const QString &region : listedRegions(rawNodes, type))
        if (candidates.contains(region)) return region;
    return candidates.firstKey();
}

} // namespace

QString regionDisplayName(const NodeService &nodes, const LocaleService &locale, const QString &region)
{
    const QString code = plainCountryCode(region);
    QStringList keys{region};
    if (!code.isEmpty() && code != region) keys.append(code);
    const QMap<QString, QString> names = nodes.regionNames().value(locale.currentLanguage());
    for (const QString &key : std::as_const(keys))
        if (names.contains(key)) return names.value(key);
    return locale.translateFirst(keys, {}, region);
}

QString nodeTypeLabelKey(const QString &type)
{
    if (type == node_type::vip) return card_text::nodeSvip;
    if (type == node_type::regular) return card_text::nodeVip;
    return card_text::nodeFree;
}

SelectedLocationCard::SelectedLocationCard(QWidget *parent)
    : PageBase(parent), m_nodes(watchService<NodeService>()), m_account(watchService<AccountService>()), m_adminLine(new QLabel),
      m_body(new TapTile), m_flag(new QLabel), m_progress(new ProgressRing),
      m_routeIcon(IconCatalog::label(icon_codes::location, iconSize, appTheme().textColor)),
      m_name(textLabel(QStringLiteral("regionName"), nameTextSize, QFont::Bold)),
      m_typeLabel(textLabel(QStringLiteral("nodeType"), typeTextSize)),
      m_notSelected(textLabel(QStringLiteral("notSelected"), notSelectedTextSize, QFont::Bold)),
      m_searching(new LinesLabel(searchingLines)), m_chevron(new QLabel)
{
    setObjectName(QStringLiteral("selectedLocationCard"));
    watchLocale();
    // The periods must be in place before the first build at the end, which may already start the
    // first selection from them.
    takePeriods();
    // A drop put off while the tunnel ran is due when it goes down.
    if (const std::shared_ptr<TunnelService> tunnel = locator().getIfReady<TunnelService>())
        connect(tunnel.get(), &TunnelService::changed, this, &SelectedLocationCard::dropFreeSignupWhenDue);

    m_body->setObjectName(QStringLiteral("locationCard"));
    connect(m_body, &TapTile::tapped, this, &SelectedLocationCard::openNodesPage);
    m_adminLine->setObjectName(QStringLiteral("adminLine"));
    m_adminLine->setTextFormat(Qt::PlainText);
    m_adminLine->setAlignment(Qt::AlignCenter);
    m_adminLine->setFont(appFont(adminTextSize));
    m_flag->setObjectName(QStringLiteral("flag"));
    m_flag->setFixedSize(flagDiameter, flagDiameter);
    m_routeIcon->setObjectName(QStringLiteral("routeIcon"));
    m_searching->setObjectName(QStringLiteral("searching"));
    m_searching->setAlignment(Qt::AlignCenter);
    m_searching->setFont(appFont(searchingTextSize, QFont::Bold));
    m_chevron->setObjectName(QStringLiteral("chevron"));
    m_chevron->setFixedSize(iconSize, iconSize);
    for (QLabel *label : {m_name, m_typeLabel, m_notSelected, static_cast<QLabel *>(m_searching)})
        setTextColor(label, appTheme().textColor);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    for (QLabel *label : {m_name, m_typeLabel, m_notSelected, static_cast<QLabel *>(m_searching)}) texts->addWidget(label);
    auto *row = new QHBoxLayout(m_body);
    row->setContentsMargins(padding, padding, padding, padding);
    row->setSpacing(spacing);
    for (QWidget *leading : {static_cast<QWidget *>(m_flag), static_cast<QWidget *>(m_progress), static_cast<QWidget *>(m_routeIcon)})
        row->addWidget(leading, 0, Qt::AlignVCenter);
    row->addLayout(texts, 1);
    row->addWidget(m_chevron, 0, Qt::AlignVCenter);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(m_adminLine);
    layout->addWidget(m_body);
    rebuildNow();
}

// Takes a snapshot through a service that is not watched here. Enabled periods come first because
// autoSelectWhenDue() looks at the first entry alone. Without the service the earlier list stays.
void SelectedLocationCard::takePeriods()
{
    if (auto *accesses = viewService<AccessService>(this)) m_periods = accesses->enabledAccesses() + accesses->disabledAccesses();
}

void SelectedLocationCard::retakePeriods()
{
    takePeriods();
    requestRebuild();
}

void rerunLocationSelection(QWidget *root)
{
    if (!root) return;
    for (SelectedLocationCard *card : root->findChildren<SelectedLocationCard *>()) card->retakePeriods();
}

// Both jobs go before the reads: the first selection may set m_autoSelection to Running, and busy
// then shows the progress ring in this same pass. The drop only queues itself, so the old
// selection is still drawn once. The show methods use m_nodes without a check and rely on the one
// made here.
void SelectedLocationCard::rebuild()
{
    if (!m_nodes) return;
    dropFreeSignupWhenDue();
    autoSelectWhenDue();
    const std::optional<NodeSelection> &selection = m_nodes->selection();
    const QString region = selection ? selection->region : QString();
    const bool busy = m_autoSelection == AutoSelection::Running || m_nodes->silentTesting() || m_nodes->testing();
    showAdminLine();
    showLeading(region, busy);
    showTexts(region, busy);
    showTrailing(!region.isEmpty());
}

// Asked twice for one drop, when it is queued and again when the timer fires. A missing account or
// user answers false, so the selection stays until the user is known.
bool SelectedLocationCard::freeSignupDue() const
{
    const std::optional<NodeSelection> &selection = m_nodes ? m_nodes->selection() : std::nullopt;
    if (!selection || selection->type != node_type::freeSignup || !m_account || !m_account->user()) return false;
    if (m_account->isNewUser() || isAdmin(*m_account)) return false;
    // A change of plans (a check-in, an exchange) never ends a running connection.
    const std::shared_ptr<TunnelService> tunnel = locator().getIfReady<TunnelService>();
    return !tunnel || !tunnel->tunneled();
}

// Called on each rebuild and on each change of the tunnel, so m_dropQueued folds a burst of calls
// into one timer.
void SelectedLocationCard::dropFreeSignupWhenDue()
{
    if (m_dropQueued || !freeSignupDue()) return;
    m_dropQueued = true;
    // After the frame that still shows it; a selection changed meanwhile stays.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the check, so that a later call can queue again even if nothing is due
        // now. With the card as the timer's context, the callback does not run once the card is
        // gone.
        m_dropQueued = false;
        if (freeSignupDue()) detach(m_nodes->clearSelection());
    });
}

// Runs on each rebuild but starts at most one test per card, since m_autoSelection never goes back
// to NotStarted.
void SelectedLocationCard::autoSelectWhenDue()
{
    if (m_autoSelection != AutoSelection::NotStarted || !m_account || !m_account->isNewUser()) return;
    if (m_periods.isEmpty() || m_periods.first().state.value_or(QString()).toLower() != account::period_state::enable) return;
    if (m_nodes->selection() || m_nodes->testing()) return;
    const bool admin = isAdmin(*m_account);
    const NodeGroups enabled = m_nodes->enabledNodes();
    const NodeGroups disabled = m_nodes->disabledNodes();
    // For an administrator disabled nodes count too. If the list holds free sign-up nodes that are
    // all disabled, an administrator gets that type, while another user falls back to the free
    // one.
    const bool offersSignup =
        !enabled.value(node_type::freeSignup).isEmpty() || (admin && !disabled.value(node_type::freeSignup).isEmpty());
    const QString type = offersSignup ? node_type::freeSignup : node_type::free;
    NodesByRegion candidates = enabled.value(type);
    if (admin) {
        const NodesByRegion more = disabled.value(type);
        // Enabled nodes stay ahead of disabled ones within a region: enabled a and disabled b give
        // a, b. The subscript adds a region that has disabled nodes alone.
        for (auto region = more.begin(); region != more.end(); ++region) candidates[region.key()].append(region.value());
    }
    // Without regions yet (the list still on its way) the next build tries again.
    if (candidates.isEmpty()) return;
    // Set before the coroutine starts, because a rebuild during the test would otherwise start
    // another one.
    m_autoSelection = AutoSelection::Running;
    const QString region = firstListedRegion(candidates, m_nodes->rawNodes(), type);
    detach(autoSelect(type, region, candidates.value(region)));
}

// The arguments are taken by value because the caller's locals are gone before the test ends.
// Ended is set whatever the test found, so this card does not repeat it.
QCoro::Task<> SelectedLocationCard::autoSelect(QString type, QString region, QList<Node> nodes)
{
    QPointer<SelectedLocationCard> self(this);
    QCoro::Task<> test = m_nodes->testAndSelectNode(type, region, nodes, QPointer<QWidget>(this), RegionTestMode::Silent);
    co_await std::move(test);
    if (!self) co_return;
    m_autoSelection = AutoSelection::Ended;
    requestRebuild();
}

void SelectedLocationCard::showAdminLine()
{
    const std::optional<NodeSelection> &selection = m_nodes->selection();
    const bool shown = selection && m_account && isAdmin(*m_account);
    m_adminLine->setVisible(shown);
    if (!shown) return;
    const Node &node = selection->selected;
    // Missing parts are dropped before the join, which avoids double spaces: a disabled node named
    // n1 without a provider reads "n1 disabled".
    QStringList parts{node.name.value_or(QString())};
    if (node.disabled) parts.append(card_text::disabled);
    parts.append(node.provider.value_or(QString()));
    parts.removeAll(QString());
    m_adminLine->setText(parts.join(QLatin1Char(' ')));
    setTextColor(m_adminLine, node.disabled ? appTheme().colors.error : appTheme().textColor);
}

// Exactly one of flag, icon and ring is visible for each mix of selected and busy, and a selection
// wins over busy. The flag is loaded only when it will be seen.
void SelectedLocationCard::showLeading(const QString &region, bool busy)
{
    const bool selected = !region.isEmpty();
    m_flag->setVisible(selected);
    m_routeIcon->setVisible(!selected && !busy);
    m_progress->setVisible(!selected && busy);
    if (selected) showFlag(region);
}

void SelectedLocationCard::showFlag(const QString &region)
{
    const QString asset = m_nodes->regionFlagAsset(plainCountryCode(region));
    // Loading and rounding are skipped while the asset stays the same. A failed load leaves
    // m_flagAsset empty, so the next rebuild tries again.
    if (asset == m_flagAsset) return;
    const std::optional<QImage> image = loadAssetImage(asset);
    if (!image) {
        m_flag->clear();
        m_flagAsset.clear();
        // The brand flag stands in; when that fails too there is nothing more to try.
        const QString code = plainCountryCode(region, true);
        // A code the service already lists needs no second report, and m_flagsFailing covers the
        // time until the mark is made; without it each rebuild in between would send another.
        if (!m_nodes->noFlagCodes().contains(code) && !m_flagsFailing.contains(code)) {
            m_flagsFailing.insert(code);
            detach(flagFailed(region));
        }
        return;
    }
    m_flag->setPixmap(roundImage(*image, flagDiameter, devicePixelRatioF()));
    m_flagAsset = asset;
}

// Takes the region by value, since showFlag()'s reference need not last until the mark is made.
// The code is removed with the same plainCountryCode() call that inserted it, so both give the
// same key.
QCoro::Task<> SelectedLocationCard::flagFailed(QString region)
{
    QPointer<SelectedLocationCard> self(this);
    QPointer<NodeService> nodes = m_nodes;
    if (!nodes) co_return;
    QCoro::Task<> marked = nodes->markFlagMissing(region);
    co_await std::move(marked);
    if (!self) co_return;
    m_flagsFailing.remove(plainCountryCode(region, true));
    requestRebuild();
}

// A non-empty region comes only from an existing selection, which is what allows the unchecked
// access to its type below.
void SelectedLocationCard::showTexts(const QString &region, bool busy)
{
    const bool selected = !region.isEmpty();
    const LocaleService &texts = locale();
    m_name->setVisible(selected);
    m_typeLabel->setVisible(selected);
    m_notSelected->setVisible(!selected && !busy);
    m_searching->setVisible(!selected && busy);
    if (selected) {
        m_name->setText(regionDisplayName(*m_nodes, texts, region));
        m_typeLabel->setText(texts.translate(nodeTypeLabelKey(m_nodes->selection()->type)));
    } else if (busy) {
        static_cast<LinesLabel *>(m_searching)->setFullText(texts.translate(card_text::regionSelect));
    } else {
        m_notSelected->setText(texts.translate(card_text::notSelected));
    }
}

void SelectedLocationCard::showTrailing(bool selected)
{
    // The space stays when empty, so the texts keep their place.
    if (!selected) {
        m_chevron->clear();
        return;
    }
    QPixmap chevron = IconCatalog::pixmap(icon_codes::chevronRight, iconSize, appTheme().textColor, devicePixelRatioF());
    // A right-to-left layout flips the chevron sideways. The ratio is then set again because it
    // decides the size on screen: 48 pixels at a ratio of 2 take up 24.
    if (layoutDirection() == Qt::RightToLeft && !chevron.isNull()) {
        QPixmap mirrored = QPixmap::fromImage(chevron.toImage().mirrored(true, false));
        mirrored.setDevicePixelRatio(chevron.devicePixelRatio());
        chevron = mirrored;
    }
    m_chevron->setPixmap(chevron);
}

// Passes on the selected type, else the user's own type. With neither, the key is still sent, with
// an invalid QVariant as its value.
void SelectedLocationCard::openNodesPage()
{
    if (!m_nodes) return;
    const std::optional<NodeSelection> &selection = m_nodes->selection();
    QVariant type;
    if (selection) type = selection->type;
    else if (m_account && m_account->user()) type = m_account->user()->type;
    NavigateOptions options;
    options.extra = QVariantMap{{typeExtraKey, type}};
    navigateTo(route_names::nodes, rootContext(), options);
}

} // namespace zatra
