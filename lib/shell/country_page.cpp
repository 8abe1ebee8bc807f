/*
 * Lets the user switch automatic country detection on or off and pick a country by hand while it
 * is off. The locale service holds both values; the page keeps no copy and reads them again at
 * each rebuild. Switching and picking write to that service, and watching it brings the change
 * back to the cards.
 */
#include "shell/country_page.h"

#include "account/phone_countries.h"
#include "connection/country_detection.h"
#include "connection/tunnel_service.h"
#include "core/app/async.h"
#include "core/app/service_locator.h"
#include "core/l10n/country_names.h"
#include "core/l10n/locale_service.h"
#include "routes/route_names.h"
#include "shell/setting_tile.h"
#include "shell/settings_constants.h"
#include "ui/country_picker.h"
#include "ui/popup_dialog.h"
#include "ui/scroll_hint_view.h"
#include "ui/toggle_switch.h"
#include "ui/ui_constants.h"

#include <QCollator>
#include <QLocale>
#include <QPointer>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <memory>

namespace zatra {
namespace {

bool tunnelUp()
{
    // A tunnel service that is not ready yet counts as down, so it does not block detection.
    const auto tunnel = locator().getIfReady<TunnelService>();
    return tunnel && tunnel->tunneled();
}

void showTunnelUpNotice()
{
    auto *dialog = new PopupDialog(PopupBuilder(
        [] { return settingsNotice(icon_codes::warning, settings_keys::countryFetchFailed, settings_keys::countryVpnConnected); }));
    dialog->setObjectName(QStringLiteral("countryTunnelUp"));
    detach(showDialog(dialog));
}

CountryPickerOptions pickerOptions()
{
    CountryPickerOptions options;
    for (const PhoneCountry &country : phoneCountries()) options.rows.append({country.isoCode, QString()});
    // In the order of the names it shows, as the language collates them (ICU), not by code.
    const QString language = localeServiceOf().currentLanguage();
    // The language code is given to QLocale with hyphens, so pt_BR becomes pt-BR. The shared
    // pointer lets copies of the comparator use one collator.
    auto collator = std::make_shared<QCollator>(QLocale(QString(language).replace(QLatin1Char('_'), QLatin1Char('-'))));
    options.before = [collator, language](const CountryPickerRow &a, const CountryPickerRow &b) {
        // A country without a name in this language is sorted by its code. Equal names compare as
        // false both ways, as a sort comparator must.
        return collator->compare(countryDisplayName(a.isoCode, language).value_or(a.isoCode),
                                 countryDisplayName(b.isoCode, language).value_or(b.isoCode))
               < 0;
    };
    options.searchLabelKey = settings_keys::searchLabel;
    options.searchIcon = icon_codes::search;
    options.form = CountryPickerForm::sheet;
    return options;
}

} // namespace

CountryPage::CountryPage(QWidget *parent) : CountryPage(new QWidget, parent) {}

CountryPage::CountryPage(QWidget *column, QWidget *parent)
    : PageScaffold(new ScrollHintView(column), ScaffoldOptions{.title = QString()}, parent),
      m_automatic(new SettingTile(QStringLiteral("automaticCard"), SettingTrailing::toggle)),
      m_country(new SettingTile(QStringLiteral("countryCard"), SettingTrailing::arrow))
{
    setObjectName(page_names::countryPage);
    column->setAutoFillBackground(false);
    auto *cards = new QVBoxLayout(column);
    cards->setContentsMargins(16, 8, 16, 16);
    cards->setSpacing(12);
    cards->addWidget(m_automatic);
    cards->addWidget(m_country);
    cards->addStretch(1);
    connect(m_automatic->toggle(), &QAbstractButton::toggled, this, &CountryPage::onAutoCountryChanged);
    // The setting is read at the tap, not when connecting, so one connection serves both modes.
    connect(m_country, &TapTile::tapped, this, [this] {
        if (!locale().autoCountry()) detach(openCountryPicker());
    });
    watchLocale();
    rebuildNow();
}

void CountryPage::rebuildPage()
{
    const LocaleService &texts = locale();
    setTitle(texts.translate(settings_keys::countryTitle));
    // setChecked emits toggled when the value changes, which would run onAutoCountryChanged as if
    // the user had tapped and could start a detection. The blocker holds until this method
    // returns.
    const QSignalBlocker quiet(m_automatic->toggle());
    m_automatic->toggle()->setChecked(texts.autoCountry());
    m_automatic->setTitle(texts.translate(settings_keys::countryAutomatic));
    m_country->setTitle(texts.translateFirst({settings_keys::settingCountry, settings_keys::menuCountry}));
    m_country->setSubtitle(texts.locationCountryName());
    // The arrow goes away while detection is on, in step with the tap handler, which then ignores
    // taps.
    m_country->setTrailing(texts.autoCountry() ? SettingTrailing::none : SettingTrailing::arrow);
}

void CountryPage::onAutoCountryChanged(bool automatic)
{
    // The switch has already moved when this runs, while the setting is still off. Rebuilding
    // before the notice puts the switch back to the setting, and nothing is stored.
    if (automatic && tunnelUp()) {
        rebuildNow();
        showTunnelUpNotice();
        return;
    }
    locale().setAutoCountry(automatic);
    // Detection follows the stored setting and runs detached, so the switch does not wait for its
    // result.
    if (automatic) detach(detectCountry());
}

QCoro::Task<> CountryPage::openCountryPicker()
{
    // The page can be destroyed while the sheet is open, so it is checked again after the wait. An
    // empty result means no choice was made, and the country stays.
    QPointer<CountryPage> self(this);
    const std::optional<QString> chosen = co_await pickCountry(pickerOptions());
    if (self && chosen) self->locale().setCountryCode(*chosen);
}

} // namespace zatra
