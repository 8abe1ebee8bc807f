/*
 * Shows the settings cards and carries out a change of routing mode. rebuildPage writes the texts
 * and the switch state from the locale and the tunnel, so a handler changes the source and then
 * rebuilds. A flip of the switch goes to routingSwitched, which starts the change, redraws the
 * card and may open the tip. The coroutines may outlast the page, so one holds the tunnel by
 * shared pointer and the other holds the page by QPointer.
 */
#include "shell/settings_page.h"

#include "connection/core_library.h"
#include "connection/tunnel_service.h"
#include "core/analytics/analytics_service.h"
#include "core/app/app_context.h"
#include "core/app/async.h"
#include "core/app/root_context.h"
#include "core/app/service_locator.h"
#include "core/l10n/locale_service.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "routes/route_names.h"
#include "shell/setting_tile.h"
#include "shell/settings_constants.h"
#include "ui/app_theme.h"
#include "ui/links.h"
#include "ui/popup_dialog.h"
#include "ui/scroll_hint_view.h"
#include "ui/toggle_switch.h"
#include "ui/ui_constants.h"

#include <QSignalBlocker>
#include <QVBoxLayout>

namespace zatra {
namespace {

constexpr int cardGap = 12;

QVBoxLayout *cardColumn(QWidget *column)
{
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(16, 8, 16, 16);
    layout->setSpacing(cardGap);
    return layout;
}

// Null when the service is not ready; the page then still works and shows global mode.
std::shared_ptr<TunnelService> tunnelService() { return locator().getIfReady<TunnelService>(); }

bool storedHideRouteModeTip()
{
    const auto prefs = AppContext::preferences();
    return prefs && prefs->getBool(prefkey::hideRouteModeTip).value_or(false);
}

} // namespace

// The column is made before the base class is constructed, so that the scroll view can take it and
// the constructor's body can still fill it.
SettingsPage::SettingsPage(QWidget *parent) : SettingsPage(new QWidget, parent) {}

SettingsPage::SettingsPage(QWidget *column, QWidget *parent)
    : PageScaffold(new ScrollHintView(column), ScaffoldOptions{.title = QString()}, parent), m_tunnel(tunnelService()),
      m_hideRouteModeTip(storedHideRouteModeTip()), m_language(new SettingTile(QStringLiteral("languageCard"), SettingTrailing::arrow)),
      m_country(new SettingTile(QStringLiteral("countryCard"), SettingTrailing::arrow)),
      m_devices(new SettingTile(QStringLiteral("devicesCard"), SettingTrailing::arrow))
{
    setObjectName(page_names::settingsPage);
    column->setAutoFillBackground(false);
    QVBoxLayout *cards = cardColumn(column);
    // The routing card is made only under this condition, so rebuildPage has to test m_routing
    // before using it.
    if (coreLibraryMissing()) {
        m_routing = new SettingTile(QStringLiteral("routingCard"), SettingTrailing::toggle);
        m_routing->toggle()->setOffColor(appTheme().offRed);
        connect(m_routing->toggle(), &QAbstractButton::toggled, this, &SettingsPage::routingSwitched);
        cards->addWidget(m_routing);
    }
    cards->addWidget(m_language);
    cards->addWidget(m_country);
    cards->addWidget(m_devices);
    cards->addStretch(1);

    connect(m_language, &TapTile::tapped, this, [] { navigateTo(route_names::languages, rootContext()); });
    connect(m_country, &TapTile::tapped, this, [] { navigateTo(route_names::country, rootContext()); });
    connect(m_devices, &TapTile::tapped, this, [this] { navigateTo(route_names::unbind, this); });
    watchLocale();
    if (m_tunnel) watch(m_tunnel.get());
    rebuildNow();
}

void SettingsPage::rebuildPage()
{
    const LocaleService &texts = locale();
    setTitle(texts.translate(settings_keys::settingTitle));
    if (m_routing) {
        const bool global = !m_tunnel || m_tunnel->globalMode();
        // Setting the switch from code would otherwise emit toggled, run routingSwitched again and
        // open the tip without a tap.
        const QSignalBlocker quiet(m_routing->toggle());
        m_routing->toggle()->setChecked(global);
        m_routing->setTitle(texts.translate(settings_keys::routingMode));
        m_routing->setSubtitle(texts.translate(global ? settings_keys::globalMode : settings_keys::splitMode),
                               global ? appTheme().colors.primary : appTheme().offRed);
    }
    m_language->setTitle(texts.translateFirst({settings_keys::settingLanguage, settings_keys::menuLanguage}));
    // The language code doubles as the translation key of its name, as with "en".
    m_language->setSubtitle(texts.translate(texts.currentLanguage()));
    m_country->setTitle(texts.translateFirst({settings_keys::settingCountry, settings_keys::menuCountry}));
    m_country->setSubtitle(texts.locationCountryName());
    m_devices->setTitle(texts.translate(settings_keys::deviceList));
}

void SettingsPage::routingSwitched(bool global)
{
    // The coroutine runs up to its first suspension right away, so setGlobalMode has been called
    // before the rebuild reads the mode. Without a tunnel nothing changes, and switching off jumps
    // back to global.
    if (m_tunnel) detach(onRoutingModeChanged(m_tunnel, global));
    // A change the tunnel refused (the core library forces global) goes back without firing again.
    rebuildNow();
    if (!m_hideRouteModeTip) detach(routingModeTipDialog());
}

// Uses no member of the page, and the tunnel is held by value, so the page may close during the
// wait. The event carries the mode asked for, even where the tunnel refused it.
QCoro::Task<> SettingsPage::onRoutingModeChanged(std::shared_ptr<TunnelService> tunnel, bool global)
{
    tunnel->setGlobalMode(global);
    co_await tunnel->applyForceRouting();
    logEvent(settings_events::globalModeChange, {{settings_events::value, global}});
}

void SettingsPage::setHideRouteModeTip(bool hide)
{
    // The member is set first, so the choice holds for this page even when there are no
    // preferences to store it in.
    m_hideRouteModeTip = hide;
    if (const auto prefs = AppContext::preferences()) prefs->setBool(prefkey::hideRouteModeTip, hide);
}

QCoro::Task<> SettingsPage::routingModeTipDialog()
{
    QPointer<SettingsPage> self(this);
    const PopupBuilder builder = [self] {
        const LocaleService &texts = localeServiceOf();
        PopupOptions options = settingsNotice(icon_codes::infoOutline, settings_keys::routingModeTitle, settings_keys::routingModeBody);
        options.dismissText = texts.translate(settings_keys::confirm);
        // Read on each build, so a rebuilt dialog shows the box as last ticked; once the page is
        // gone, the stored flag stands in.
        options.checkboxValue = self ? self->m_hideRouteModeTip : storedHideRouteModeTip();
        options.checkboxLabel = texts.translate(settings_keys::notShowAgain);
        options.onCheckboxChanged = [self](bool hide) {
            if (self) self->setHideRouteModeTip(hide);
            else if (const auto prefs = AppContext::preferences()) prefs->setBool(prefkey::hideRouteModeTip, hide);
        };
        return options;
    };
    auto *dialog = new PopupDialog(builder);
    dialog->setObjectName(QStringLiteral("routingModeTip"));
    co_await showDialog(dialog);
}

} // namespace zatra
