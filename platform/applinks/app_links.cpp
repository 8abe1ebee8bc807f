/*
 * Passes each incoming link on through linkReceived, without storing it.
 */
#include "applinks/app_links.h"

namespace platform {

AppLinks &AppLinks::shared()
{
    static AppLinks *links = new AppLinks;
    return *links;
}

void AppLinks::handleLink(const QUrl &url) { Q_EMIT linkReceived(url); }

} // namespace platform
