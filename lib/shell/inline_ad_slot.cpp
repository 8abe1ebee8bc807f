#include "shell/inline_ad_slot.h"

#include "core/app/app_timer.h"
#include "shell/ad_card.h"
#include "shell/ad_keys.h"
#include "shell/ad_placements.h"
#include "shell/ad_service.h"

#include <QEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace zatra {

InlineAdSlot::InlineAdSlot(Placement placement, QObject *parent) : QObject(parent), m_placement(std::move(placement))
{
    if (m_placement.edgeParent) m_placement.edgeParent->installEventFilter(this);
}

InlineAdSlot::~InlineAdSlot() { drop(); }

void InlineAdSlot::render()
{
    if (m_view) m_view->pageRebuilding();
    const std::optional<AdPick> pick = pickAd(m_placement.region);
    if (pick && pick->ad) {
        show(*pick);
        return;
    }
    if (!isAdRegionActive(m_placement.region)) {
        drop();
        return;
    }
    // A view already held stays as it is, and one pending retry is enough however often the page
    // rebuilds.
    if (m_view || m_retryPending) return;
    m_retryPending = true;
    // The slot is the timer's context, so destroying it cancels the retry.
    QTimer::singleShot(scaledMs(retryMs), this, [this] {
        m_retryPending = false;
        if (m_placement.rebuild) m_placement.rebuild();
    });
}

void InlineAdSlot::show(const AdPick &pick)
{
    const bool anchored = pick.ad->has(ads::behavior::anchor);
    if (m_view && anchored == m_anchored) {
        m_view->setPick(pick);
        return;
    }
    drop();
    m_anchored = anchored;
    if (anchored) showBanner(pick);
    else showCard(pick);
}

void InlineAdSlot::showBanner(const AdPick &pick)
{
    AdView *banner = anchoredAdBanner(pick, m_placement.rebuild);
    // Without a banner the slot stays empty, and the next render starts afresh.
    if (!banner) return;
    m_view = banner;
    m_banner = banner;
    banner->setParent(m_placement.edgeParent);
    banner->setObjectName(m_placement.name + QStringLiteral("Banner"));
    banner->installEventFilter(this);
    banner->show();
    placeBanner();
    auto *space = new QWidget;
    space->setObjectName(m_placement.name + QStringLiteral("Space"));
    space->setFixedHeight(0);
    m_inColumn = space;
    m_placement.column->addWidget(space);
    // Measured once the banner has its size.
    QTimer::singleShot(0, this, &InlineAdSlot::measureBanner);
}

void InlineAdSlot::showCard(const AdPick &pick)
{
    AdView *card = new AdCard(pick, std::nullopt, m_placement.rebuild);
    m_view = card;
    auto *box = new QWidget;
    box->setObjectName(m_placement.name + QStringLiteral("Card"));
    auto *margins = new QVBoxLayout(box);
    margins->setContentsMargins(m_placement.cardMargins);
    margins->addWidget(card);
    m_inColumn = box;
    m_placement.column->addWidget(box);
}

void InlineAdSlot::drop()
{
    // Also clears m_view: a card is a child of its box, and a banner is the very object m_view
    // points to. Deleting a null pointer does nothing, so calling this on an empty slot is fine.
    delete m_inColumn.data();
    // A banner stands outside the column.
    delete m_banner.data();
}

bool InlineAdSlot::eventFilter(QObject *watched, QEvent *event)
{
    const bool banner = event->type() == QEvent::LayoutRequest && watched == m_banner.data();
    const bool parentResized = watched == m_placement.edgeParent && event->type() == QEvent::Resize;
    if (banner || parentResized) {
        placeBanner();
        measureBanner();
    }
    return QObject::eventFilter(watched, event);
}

void InlineAdSlot::placeBanner()
{
    QWidget *banner = m_banner.data();
    QWidget *parent = m_placement.edgeParent;
    if (!banner || !parent) return;
    // The size hint is raised to the minimum size, then capped by the maximum. A 50 pixel banner
    // on the bottom edge of a 600 pixel parent gets top 550.
    const QSize wanted = banner->sizeHint().expandedTo(banner->minimumSize()).boundedTo(banner->maximumSize());
    const int height = qMax(0, wanted.height());
    const int top = m_placement.edge == Qt::TopEdge ? 0 : parent->height() - height;
    banner->setGeometry(0, top, parent->width(), height);
    banner->raise();
}

void InlineAdSlot::measureBanner()
{
    QWidget *banner = m_banner.data();
    if (m_inColumn && banner) m_inColumn->setFixedHeight(qMax(0, banner->height()));
}

} // namespace zatra
