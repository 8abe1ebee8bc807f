/*
 * Fills the page registry with one builder for each page of this folder, keyed by page name. A
 * page is constructed when its builder is called, not at registration. The template argument is
 * the type of arguments a builder receives: std::monostate stands for a page that takes none,
 * while the FAQ and about pages unpack a struct of their own.
 */
#include "shell/shell_page_arguments.h"

#include "routes/route_names.h"
#include "shell/about_page.h"
#include "shell/contact_page.h"
#include "shell/country_page.h"
#include "shell/faq_page.h"
#include "shell/languages_page.h"
#include "shell/mobile_app_page.h"
#include "shell/settings_page.h"
#include "shell/side_menu.h"
#include "shell/top_sites_page.h"
#include "ui/page_registry.h"

#include <variant>

namespace zatra {

// The settings, content and about pages register here as they land.
void registerShellPages()
{
    // The builders leave their QWidget argument unused and make the page without a parent, so
    // whoever calls one has to take the page over.
    registerPageBuilder<std::monostate>(page_names::sideMenu, [](const std::monostate &, QWidget *) { return new SideMenu; });
    registerPageBuilder<std::monostate>(page_names::contactPage, [](const std::monostate &, QWidget *) { return new ContactPage; });
    registerPageBuilder<std::monostate>(page_names::settingsPage, [](const std::monostate &, QWidget *) { return new SettingsPage; });
    registerPageBuilder<std::monostate>(page_names::languagesPage, [](const std::monostate &, QWidget *) { return new LanguagesPage; });
    registerPageBuilder<std::monostate>(page_names::countryPage, [](const std::monostate &, QWidget *) { return new CountryPage; });
    registerPageBuilder<FaqArguments>(
        page_names::faqPage, [](const FaqArguments &arguments, QWidget *) { return new FaqPage(arguments.title, arguments.contain); });
    // Opened through the registry, the page takes its plain form, which has neither the countdown
    // nor the stay-open box of the afterConnect form.
    registerPageBuilder<std::monostate>(page_names::topSitesPage,
                                        [](const std::monostate &, QWidget *) { return new TopSitesPage(TopSitesForm::plain); });
    registerPageBuilder<AboutArguments>(page_names::aboutPage,
                                        [](const AboutArguments &arguments, QWidget *) { return new AboutPage(arguments.logo); });
    registerPageBuilder<std::monostate>(page_names::mobileAppPage, [](const std::monostate &, QWidget *) { return new MobileAppPage; });
}

} // namespace zatra
