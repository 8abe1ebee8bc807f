/*
 * Builds the location page and keeps it in step with the services it watches. A rebuild updates
 * the existing widgets from the current locale, remote settings and node lists, and also notices a
 * changed country code. Tab bar, stacked widget and m_regionLists share one index, so tabs are
 * added and removed in all three together. Opening the page starts a refresh that runs detached
 * and depends on the node service, not on the page.
 */
#include "connection/nodes_page.h"

#include "account/account_service.h"
#include "connection/node_service.h"
#include "connection/nodes_page_rules.h"
#include "connection/region_list.h"
#include "core/app/app_context.h"
#include "core/app/async.h"
#include "core/app/root_context.h"
#include "core/config/remote_config.h"
#include "core/config/server_config.h"
#include "core/l10n/locale_service.h"
#include "routes/route_names.h"
#include "shell/route_labels.h"
#include "ui/app_theme.h"
#include "ui/confirm_dialog.h"
#include "ui/links.h"
#include "ui/marquee_text.h"
#include "ui/navigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

namespace zatra {
namespace {

using namespace nodes_page_keys;

constexpr std::chrono::seconds refreshAge{60};
constexpr int noticeBarHeight = 42;
constexpr int actionSide = 48;
constexpr int actionIconSize = 24;

// The configuration first, then the node list whatever the configuration's
// outcome; the page may be gone in between, the service is not.
QCoro::Task<> refreshOnOpening(QPointer<NodeService> nodes)
{
    RefreshOptions config;
    config.maxAge = refreshAge;
    co_await refreshServerConfig(config);
    // The service is held weakly as well, so its end during the configuration request stops the
    // sequence here.
    if (!nodes) co_return;
    NodeRefresh refresh;
    refresh.maxAge = refreshAge;
    co_await nodes->refreshNodeList(refresh);
}

// The message goes through locationMessageHtml, which escapes it and the country name; the label
// can therefore show it as rich text with just the name in bold.
QWidget *locationDialog()
{
    auto *dialog = new ConfirmDialog([] {
        const LocaleService &locale = localeServiceOf();
        ConfirmOptions options;
        options.title = locale.translate(countryTitle);
        const QString message = locale.translateFirst(locationMessageKeys(locale.currentCountryCode()));
        auto *text = new QLabel(locationMessageHtml(message, locale.locationCountryName()));
        text->setObjectName(QStringLiteral("locationMessage"));
        text->setTextFormat(Qt::RichText);
        text->setWordWrap(true);
        options.body = {text};
        options.confirmText = locale.translate(countrySettings);
        options.showCancel = true;
        return options;
    });
    dialog->setObjectName(QStringLiteral("locationDialog"));
    return dialog;
}

// The title bar's icon of the route "country"; a tap opens the location dialog.
QToolButton *countryButton()
{
    auto *button = new QToolButton;
    button->setObjectName(QStringLiteral("countryButton"));
    button->setFixedSize(actionSide, actionSide);
    button->setIconSize(QSize(actionIconSize, actionIconSize));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    if (const std::optional<IconGlyph> icon = routeIcon(route_names::country))
        button->setIcon(QIcon(iconGlyphPixmap(*icon, actionIconSize, appTheme().colors.primary, Qt::LeftToRight)));
    QObject::connect(button, &QToolButton::clicked, button, [] { detach(showLocationDialog()); });
    return button;
}

} // namespace

// Any answer other than true, such as the invalid QVariant of a dialog closed without a choice,
// leads nowhere.
QCoro::Task<> showLocationDialog()
{
    const QVariant answer = co_await showDialog(locationDialog());
    if (answer == QVariant(true)) navigateTo(route_names::country, rootContext());
}

// Delegates so that the column and the button exist before the base class is constructed, which
// needs both, while the private constructor can still keep the button as a member.
NodesPage::NodesPage(NodesArguments arguments, QWidget *parent) : NodesPage(std::move(arguments), new QWidget, countryButton(), parent) {}

NodesPage::NodesPage(NodesArguments arguments, QWidget *column, QToolButton *countryButton, QWidget *parent)
    : PageScaffold(column, ScaffoldOptions{.title = QString(), .actions = {countryButton}}, parent), m_nodes(watchService<NodeService>()),
      m_account(watchService<AccountService>()), m_countryButton(countryButton), m_tabs(new QTabBar), m_lists(new QStackedWidget)
{
    setObjectName(page_names::nodesPage);
    watchLocale();
    m_tabs->setObjectName(QStringLiteral("nodesTabs"));
    m_tabs->setExpanding(true);
    m_tabs->setDrawBase(false);
    m_tabs->setFont(appFont(15, QFont::Bold));
    // Connected before the first tab is added, so the stack follows the tab bar from the start.
    connect(m_tabs, &QTabBar::currentChanged, m_lists, &QStackedWidget::setCurrentIndex);

    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeNoticeBar());
    layout->addWidget(m_tabs);
    layout->addWidget(m_lists, 1);

    rebuildNow();
    // The tabs have to exist before the requested index can be held to their count: with three
    // tabs, 7 becomes 2 and -1 becomes 0.
    m_tabs->setCurrentIndex(qBound(0, arguments.tab, m_tabs->count() - 1));
    detach(refreshOnOpening(m_nodes));
}

QWidget *NodesPage::makeNoticeBar()
{
    m_noticeBar = new QWidget;
    m_noticeBar->setObjectName(QStringLiteral("noticeBar"));
    m_noticeBar->setFixedHeight(noticeBarHeight);
    auto *layout = new QHBoxLayout(m_noticeBar);
    layout->setContentsMargins(16, 0, 16, 0);
    m_marquee = new MarqueeText;
    m_marquee->setFixedHeight(noticeBarHeight);
    layout->addWidget(m_marquee);
    connect(m_marquee, &MarqueeText::tapped, this, [] {
        // The link is read at the tap, not when the bar is built, so a setting that arrived later
        // is used. Without a link the tap does nothing.
        const QString link = remoteText(noticeBarLink);
        if (link.isEmpty()) return;
        LinkOptions options;
        options.type = noticeBarEvent;
        detach(openLink(link, options));
    });
    // Hidden until renderNoticeBar finds a text to show.
    m_noticeBar->hide();
    return m_noticeBar;
}

void NodesPage::rebuildPage()
{
    const LocaleService &texts = locale();
    setTitle(texts.translate(title));
    m_countryButton->setVisible(countryIconShown(remoteValue(countryIconHidden), texts.currentCountryCode()));
    renderNoticeBar();
    renderTabs();
    followCountryCode();
}

// Rebuilds happen for many reasons, so the code is compared with the one noted last time. The
// first call just notes it, as opening the page starts its own refresh; after "US" was noted, a
// rebuild with "DE" starts one refresh and later rebuilds with "DE" start none.
void NodesPage::followCountryCode()
{
    const QString code = locale().currentCountryCode();
    if (m_notedCountry && *m_notedCountry != code && m_nodes) {
        NodeRefresh refresh;
        refresh.maxAge = refreshAge;
        detach(m_nodes->refreshNodeList(refresh));
    }
    m_notedCountry = code;
}

void NodesPage::renderNoticeBar()
{
    const QString text = remoteText(noticeBar);
    m_marquee->setText(text);
    m_noticeBar->setVisible(!text.isEmpty());
}

// Reuses the region lists by position instead of recreating them, so a rebuild leaves the current
// tab in place unless that tab is removed.
void NodesPage::renderTabs()
{
    const bool admin = m_account && isAdmin(*m_account);
    const bool newUser = m_account && m_account->isNewUser();
    const QList<NodesTab> tabs = m_nodes ? nodesTabs(admin, newUser, m_nodes->enabledNodes(), m_nodes->disabledNodes()) : QList<NodesTab>{};
    // Surplus tabs go from the end, as when four become three for a user who is no longer an
    // administrator. The tab is removed first, so the stack has already switched to another list
    // when the widget is taken out.
    while (m_tabs->count() > tabs.size()) {
        m_tabs->removeTab(m_tabs->count() - 1);
        RegionList *gone = m_regionLists.takeLast();
        m_lists->removeWidget(gone);
        // QStackedWidget::removeWidget does not delete the widget, so it is disposed of here, once
        // control is back in the event loop.
        gone->deleteLater();
    }
    for (qsizetype i = 0; i < tabs.size(); ++i) {
        if (i == m_regionLists.size()) {
            m_regionLists.append(new RegionList(tabs[i].type));
            // The list enters the stack before its tab is added, because adding the first tab
            // makes it current and the stack is then told to show index 0.
            m_lists->addWidget(m_regionLists.last());
            m_tabs->addTab(QString());
        }
        // A kept position can change its type, as when the first tab turns from free to
        // free_signup.
        m_regionLists[i]->setType(tabs[i].type);
        m_tabs->setTabText(int(i), locale().translateFirst(tabs[i].labelKeys));
    }
}

} // namespace zatra
