/*
 * Answers whether the home placeholder is in the stack and whether it is current by asking route
 * helpers about this widget.
 */
#include "app/placeholder_home_page.h"

#include "ui/route_names.h"

namespace zatra {

PlaceholderHomePage::PlaceholderHomePage(PageRequest request, QWidget *parent) : PlaceholderPage(std::move(request), parent) {}

bool PlaceholderHomePage::homeShown() const { return pageInStack(this); }

bool PlaceholderHomePage::homeCurrent() const { return pageIsCurrentRoute(this, route_names::home); }

} // namespace zatra
