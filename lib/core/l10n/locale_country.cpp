/*
 * Keeps the country code and the automatic flag of LocaleService in one stored text: the code,
 * followed by "_auto" while the flag is set. The text is read on first use, so methods here call
 * loadCountry before they touch either field. A change is stored before changed() is emitted.
 */
#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/app/service_locator.h"
#include "core/l10n/country_names.h"
#include "core/l10n/locale_service.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"

namespace zatra {
namespace {

const QString autoSuffix = QStringLiteral("_auto");
// The node list's fetch key (lib/connection), forgotten when the country changes.
const QString nodeListFetchKey = QStringLiteral("node_list");
const QString notApplicableKey = QStringLiteral("not_applicable");

} // namespace

void LocaleService::loadCountry() const
{
    if (m_countryLoaded) return;
    // Set even when there are no preferences; the code then stays empty and the flag on, without a
    // second read.
    m_countryLoaded = true;
    const auto prefs = AppContext::preferences();
    const std::optional<QString> stored = prefs ? prefs->getString(prefkey::countryCode) : std::nullopt;
    // "us_auto" gives "us" with the flag on, "us" gives "us" with it off, and no stored text gives
    // an empty code with it on.
    m_countryCode = stored ? QString(*stored).remove(autoSuffix) : QString();
    m_autoCountry = !stored || stored->contains(autoSuffix);
}

QString LocaleService::currentCountryCode() const
{
    loadCountry();
    return m_countryCode;
}

bool LocaleService::autoCountry() const
{
    loadCountry();
    return m_autoCountry;
}

void LocaleService::persistCountryCode()
{
    loadCountry();
    if (const auto prefs = AppContext::preferences())
        prefs->setString(prefkey::countryCode, m_autoCountry ? m_countryCode + autoSuffix : m_countryCode);
}

void LocaleService::setCountryCode(const QString &code)
{
    loadCountry();
    if (!isTwoLetterCode(code) || code == m_countryCode) return;
    m_countryCode = code;
    persistCountryCode();
    // Comes before changed(), so a listener that reloads the node list finds the old fetch time
    // already forgotten.
    if (const auto client = locator().getIfReady<ApiClient>()) client->forgetFetchTimes(nodeListFetchKey);
    Q_EMIT changed();
}

void LocaleService::setAutoCountry(bool value)
{
    loadCountry();
    if (value == m_autoCountry) return;
    m_autoCountry = value;
    persistCountryCode();
    Q_EMIT changed();
}

QString LocaleService::locationCountryName() const
{
    // An empty code has no name either and ends in the "not_applicable" text.
    const std::optional<QString> name = countryDisplayName(currentCountryCode(), m_language);
    return name ? *name : translate(notApplicableKey);
}

} // namespace zatra
