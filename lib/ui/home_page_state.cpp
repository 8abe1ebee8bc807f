/*
 * Answers whether a page is still held by its Navigator, and whether it is the top page with no
 * modal shown and the expected route name; a null page or one without a navigator gives false.
 */
#include "ui/home_page_state.h"

#include "ui/navigator.h"

#include <algorithm>

namespace zatra {

bool pageInStack(const QWidget *page)
{
    const Navigator *navigator = page ? Navigator::of(page) : nullptr;
    return navigator && navigator->pageHolding(page);
}

bool pageIsCurrentRoute(const QWidget *page, const QString &routeName)
{
    const Navigator *navigator = page ? Navigator::of(page) : nullptr;
    if (!navigator || navigator->topPage() != page) return false;
    const QList<QWidget *> modals = navigator->modalContents();
    if (std::any_of(modals.begin(), modals.end(), [navigator](QWidget *modal) { return navigator->isModalShown(modal); })) return false;
    const std::optional<RouteInfo> route = navigator->currentRoute();
    return route && route->name == routeName;
}

} // namespace zatra
