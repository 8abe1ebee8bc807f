/*
 * Describes the home page's footer placement and hands it to a new InlineAdSlot, with a callback
 * through which the slot can request a page rebuild.
 */
#include "connection/home_footer_ad.h"

#include "shell/inline_ad_slot.h"
#include "ui/page_base.h"

#include <QPointer>

namespace zatra {

InlineAdSlot *makeHomeFooterAd(QWidget *home, QVBoxLayout *column, int gap)
{
    InlineAdSlot::Placement placement;
    placement.region = QStringLiteral("home_footer");
    placement.column = column;
    placement.edgeParent = home;
    placement.edge = Qt::BottomEdge;
    placement.cardMargins = QMargins(0, gap, 0, 0);
    placement.name = QStringLiteral("footerAd");
    // Null when home is no PageBase or the page has gone; rebuild then does nothing.
    const QPointer<PageBase> page = qobject_cast<PageBase *>(home);
    placement.rebuild = [page] {
        if (page) page->requestRebuild();
    };
    return new InlineAdSlot(std::move(placement), home);
}

} // namespace zatra
