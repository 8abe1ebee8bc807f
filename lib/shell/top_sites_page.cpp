/*
 * Shows the top sites with their options, either as a plain page or as a sheet after connecting
 * that closes itself when a countdown ends. The constructor starts a load, reads the stored flags
 * and may start the countdown before the first build, because the build reads all of that state. A
 * changed option updates its member, is stored and logged, and then requests a rebuild. The
 * rebuild replaces everything below the header ad.
 */
#include "shell/top_sites_page.h"

#include "core/analytics/analytics_service.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "core/config/remote_config.h"
#include "core/l10n/locale_service.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "routes/route_names.h"
#include "shell/top_site_tile.h"
#include "shell/top_sites.h"
#include "shell/web_content_keys.h"
#include "ui/app_theme.h"
#include "ui/content_page_parts.h"
#include "ui/links.h"
#include "ui/navigator.h"
#include "ui/scroll_hint_view.h"
#include "ui/wrap_layout.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace zatra {
namespace {

namespace text = web_content::text;
namespace event = web_content::event;

constexpr int sideInset = 5;
constexpr int endInset = 20;
constexpr int blockSide = 15;
constexpr int blockBelow = 30;
constexpr int rowGap = 10;
constexpr int gridRowGap = 25;

// The state is set before a caller connects to toggled, so building a box does not count as a
// change by the user.
QCheckBox *checkRow(const QString &label, bool checked, const QString &name)
{
    auto *box = new QCheckBox(label);
    box->setObjectName(name);
    box->setChecked(checked);
    box->setCursor(Qt::PointingHandCursor);
    return box;
}

// Without a preferences store the value is dropped; the page's own member still holds it while the
// page lives.
void writeFlag(const QString &key, bool value)
{
    if (const auto prefs = AppContext::preferences()) prefs->setBool(key, value);
}

// The fallback covers both a missing store and a key never written.
bool readFlag(const QString &key, bool fallback)
{
    const auto prefs = AppContext::preferences();
    return prefs ? prefs->getBool(key).value_or(fallback) : fallback;
}

} // namespace

// Creates the column first because the base class constructor already needs it inside the scroll
// view.
TopSitesPage::TopSitesPage(TopSitesForm form, QWidget *parent) : TopSitesPage(new QWidget, form, parent) {}

TopSitesPage::TopSitesPage(QWidget *column, TopSitesForm form, QWidget *parent)
    : PageScaffold(new ScrollHintView(column, QMargins(sideInset, endInset, sideInset, endInset)), ScaffoldOptions{.title = QString()},
                   parent),
      m_form(form)
{
    setObjectName(page_names::topSitesPage);
    auto *outer = new QVBoxLayout(column);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The ad has a layout apart from m_content, so clearing the content on a rebuild leaves it in
    // place.
    auto *adSlot = new QVBoxLayout;
    m_content = new QVBoxLayout;
    m_content->setSpacing(0);
    outer->addLayout(adSlot);
    outer->addLayout(m_content);
    outer->addStretch(1);
    m_headerAd = new InlineAdSlot(headerAdPlacement(adSlot), this);
    watchLocale();
    startLoad(ContentLoad::ifStale);
    // Decided once for the life of the page, while the button's handler reads the address again on
    // each click.
    m_moreAllowed = canOpenLink(remoteText(web_content::remote::topSites));
    m_showOnConnect = readFlag(prefkey::showSitesOnConnect, true);
    if (m_form == TopSitesForm::afterConnect) {
        // Read only in this form; the plain form never starts a countdown here.
        m_stayOpen = readFlag(prefkey::sitesStayOpen, false);
        if (!m_stayOpen) startCountdown();
    }
    rebuildNow();
}

InlineAdSlot::Placement TopSitesPage::headerAdPlacement(QVBoxLayout *column)
{
    InlineAdSlot::Placement placement;
    placement.region = web_content::topSitesHeaderRegion;
    placement.column = column;
    placement.edgeParent = body();
    placement.edge = Qt::TopEdge;
    placement.cardMargins = QMargins(blockSide, 0, blockSide, blockBelow);
    placement.name = QStringLiteral("topSitesAd");
    const QPointer<TopSitesPage> self(this);
    // The slot may call back after the page was removed or destroyed, so both are checked before a
    // rebuild is requested.
    placement.rebuild = [self] {
        if (self && !self->m_removed) self->requestRebuild();
    };
    return placement;
}

void TopSitesPage::removed()
{
    m_removed = true;
    stopCountdown();
}

void TopSitesPage::startLoad(ContentLoad mode) { followPageLoad(this, m_load, loadTopSites(locale(), mode)); }

// Starts from the full time again on each call. Stopping first ensures that no earlier timer keeps
// ticking beside the new one.
void TopSitesPage::startCountdown()
{
    m_secondsLeft = countdownSeconds;
    stopCountdown();
    m_countdown = makeAppTimer(1000, this);
    connect(m_countdown, &QTimer::timeout, this, &TopSitesPage::tick);
    m_countdown->start();
}

void TopSitesPage::stopCountdown()
{
    if (!m_countdown) return;
    // It may be the timer whose tick runs now.
    m_countdown->stop();
    m_countdown->deleteLater();
    // A null timer means that no countdown runs; tick() and addStatusBlock() rely on this.
    m_countdown = nullptr;
}

// Zero is shown for a full second before closing: with 2 left, the ticks show 1, then 0, and the
// third closes the sheet.
void TopSitesPage::tick()
{
    if (m_removed || !m_countdown) return;
    if (m_secondsLeft > 0) {
        --m_secondsLeft;
        // Only the text is changed, which spares a rebuild of the page every second.
        if (m_countdownLabel) m_countdownLabel->setText(countdownText());
        return;
    }
    stopCountdown();
    // By its own handle: a dialog or ad opened above the sheet stays.
    Navigator::closeModalOf(this);
}

QString TopSitesPage::countdownText() const
{
    return locale().translate(text::secondsTillDismiss, {{QStringLiteral("seconds"), QString::number(m_secondsLeft)},
                                                         {QStringLiteral("second_unit"), locale().translate(text::secondUnit)}});
}

// The countdown is switched before the rebuild is requested, since the build shows the countdown
// label only while a timer exists. Unticking the box gives the full time again.
void TopSitesPage::setStayOpen(bool stayOpen)
{
    m_stayOpen = stayOpen;
    if (stayOpen) stopCountdown();
    else startCountdown();
    writeFlag(prefkey::sitesStayOpen, stayOpen);
    logEvent(event::sitesStayOpen, {{event::value, stayOpen}});
    requestRebuild();
}

// Takes the opposite of the box: ticking "not show again" arrives here as false.
void TopSitesPage::setShowOnConnect(bool showOnConnect)
{
    m_showOnConnect = showOnConnect;
    writeFlag(prefkey::showSitesOnConnect, showOnConnect);
    logEvent(event::showSitesOnConnect, {{event::value, showOnConnect}});
    requestRebuild();
}

void TopSitesPage::rebuildPage()
{
    setTitle(locale().translate(text::topSites));
    m_headerAd->render();
    clearLayout(m_content);
    addStatusBlock();
    addGrid();
}

void TopSitesPage::addStatusBlock()
{
    // While loading, the bar stands in for the options and messages. The grid is still added
    // below, so sites stored earlier stay visible.
    if (m_load.running) {
        m_content->addWidget(loadingBar(QStringLiteral("topSitesProgress")));
        return;
    }
    auto *block = new QWidget;
    auto *rows = new QVBoxLayout(block);
    rows->setContentsMargins(blockSide, 0, blockSide, blockBelow);
    rows->setSpacing(rowGap);

    auto *first = new QHBoxLayout;
    const QString labelKey = m_form == TopSitesForm::afterConnect ? text::notShowAgain : text::notShowAgainOnConnect;
    QCheckBox *hide = checkRow(locale().translate(labelKey), !m_showOnConnect, QStringLiteral("showOnConnectCheck"));
    connect(hide, &QCheckBox::toggled, this, [this](bool checked) { setShowOnConnect(!checked); });
    first->addWidget(hide);
    first->addStretch(1);
    const QString more = locale().translate(text::topSitesMore);
    // An empty translation also removes the button, even when the link may be opened.
    if (m_moreAllowed && !more.isEmpty()) {
        QPushButton *button = contentButton(more, QStringLiteral("topSitesMoreButton"));
        connect(button, &QPushButton::clicked, this, [] {
            LinkOptions options;
            options.type = event::topSitesMore;
            detach(openLink(remoteText(web_content::remote::topSites), options));
        });
        first->addWidget(button);
    }
    rows->addLayout(first);

    if (m_form == TopSitesForm::afterConnect) {
        auto *second = new QHBoxLayout;
        QCheckBox *stay = checkRow(locale().translate(text::stayOpen), m_stayOpen, QStringLiteral("stayOpenCheck"));
        connect(stay, &QCheckBox::toggled, this, &TopSitesPage::setStayOpen);
        second->addWidget(stay);
        second->addStretch(1);
        if (m_countdown) {
            auto *label = new QLabel;
            label->setTextFormat(Qt::PlainText);
            label->setText(countdownText());
            label->setObjectName(QStringLiteral("countdownLabel"));
            m_countdownLabel = label;
            second->addWidget(label);
        }
        rows->addLayout(second);
    }
    m_content->addWidget(block);

    // Forces a new load even if the stored list is fresh, then rebuilds so that the page reflects
    // the new load state.
    const auto refresh = [this] {
        startLoad(ContentLoad::forced);
        requestRebuild();
    };
    // Failure takes precedence over emptiness, so only one message appears. After a failed load,
    // sites already stored are still listed below it.
    if (m_load.failed()) addFailedState(m_content, locale(), QStringLiteral("topSites"), refresh);
    else if (locale().topSitesContent.value(locale().currentLanguage()).isEmpty())
        addEmptyState(m_content, locale(), QStringLiteral("topSites"), refresh);
}

// Makes one tile per stored site of the current language, in stored order; an empty list leaves an
// empty grid.
void TopSitesPage::addGrid()
{
    auto *grid = new QWidget;
    grid->setObjectName(QStringLiteral("topSitesGrid"));
    auto *tiles = new WrapLayout(gridRowGap, grid);
    tiles->setContentsMargins(0, 0, 0, 0);
    for (const QJsonValue &site : locale().topSitesContent.value(locale().currentLanguage()))
        tiles->addWidget(new TopSiteTile(site.toObject()));
    m_content->addWidget(grid);
}

} // namespace zatra
