/*
 * Lists the offered languages as cards that are created once in the constructor; a rebuild only
 * renames and recolours them. A tap hands the card's code to the locale service, and the page
 * follows through its watch on that service.
 */
#include "shell/languages_page.h"

#include "core/analytics/analytics_service.h"
#include "core/l10n/locale_service.h"
#include "routes/route_names.h"
#include "shell/setting_tile.h"
#include "shell/settings_constants.h"
#include "ui/app_theme.h"
#include "ui/scroll_hint_view.h"
#include "ui/snack_bar.h"

#include <QVBoxLayout>

#include <chrono>

namespace zatra {
namespace {

constexpr std::chrono::seconds noticeDuration{4};

} // namespace

// Creates the column first, because the base class needs the scroll view built around it.
LanguagesPage::LanguagesPage(QWidget *parent) : LanguagesPage(new QWidget, parent) {}

LanguagesPage::LanguagesPage(QWidget *column, QWidget *parent)
    : PageScaffold(new ScrollHintView(column), ScaffoldOptions{.title = QString()}, parent)
{
    setObjectName(page_names::languagesPage);
    column->setAutoFillBackground(false);
    auto *cards = new QVBoxLayout(column);
    cards->setContentsMargins(16, 8, 16, 16);
    cards->setSpacing(12);
    for (const QString &code : offeredLanguages) {
        auto *card = new SettingTile(QStringLiteral("languageCard"), SettingTrailing::none);
        // rebuildPage reads the code back from this property to tell which language a card stands
        // for.
        card->setProperty("language", code);
        card->setCursor(Qt::PointingHandCursor);
        connect(card, &TapTile::tapped, this, [this, code] { onLanguageChosen(code); });
        cards->addWidget(card);
        m_cards.append(card);
    }
    // Keeps the cards together at the top when the page is taller than they are.
    cards->addStretch(1);
    watchLocale();
    rebuildNow();
}

void LanguagesPage::rebuildPage()
{
    const LocaleService &texts = locale();
    setTitle(texts.translate(settings_keys::languagesTitle));
    for (SettingTile *card : std::as_const(m_cards)) {
        const QString code = card->property("language").toString();
        // The code serves both as the text's key and as the last argument, so a card's name does
        // not follow the current language.
        card->setTitle(texts.translate(code, {}, std::nullopt, code));
        card->setTitleColor(code == texts.currentLanguage() ? appTheme().colors.primary : appTheme().textColor);
    }
}

void LanguagesPage::onLanguageChosen(const QString &code)
{
    LocaleService &texts = locale();
    // The notice is built in the callback, which receives the language chosen, so its text is
    // looked up after the switch rather than before.
    texts.setLanguage(code, [&texts](const QString &chosen) {
        SnackBarOptions notice;
        notice.text = texts.translate(settings_keys::languageSet, {{languageVariable, texts.translate(chosen)}});
        notice.duration = noticeDuration;
        showSnackBar(notice);
    });
    logEvent(settings_events::langCodeSwitch, {{settings_events::type, code}});
}

} // namespace zatra
