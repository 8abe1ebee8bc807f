/*
 * Plants one text ad per named region and closes overlay ads as they appear, through an event
 * filter on the whole application. The ads live in AdService's static maps, which the destructor
 * tidies. The feed is watched only if the API client is ready at construction, so the services
 * have to exist first.
 */
#include "support/placement_ads.h"

#include "account/account_keys.h"
#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/app/service_locator.h"
#include "shell/ad_card.h"
#include "shell/ad_service.h"
#include "shell/web_content_keys.h"
#include "ui/navigator.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>

namespace zatra::test {

PlacementAds::PlacementAds(const QStringList &regions) : m_regions(regions)
{
    place();
    // A feed the app loads meanwhile replaces the language's ads: they stand again after it.
    if (const auto client = locator().getIfReady<ApiClient>())
        connect(client.get(), &ApiClient::inFlightChanged, this, [this](const QString &key, bool running) {
            // Only the end of the ads fetch matters, since placing at its start would be undone by
            // the feed.
            if (key == web_content::fetch::ads && !running) place();
        });
    QCoreApplication::instance()->installEventFilter(this);
}

void PlacementAds::place()
{
    for (const QString &region : m_regions) {
        auto ad = std::make_shared<Ad>();
        ad->title = region;
        ad->body = region;
        ad->type = QStringLiteral("text");
        ad->regions = {region};
        ad->targets = {account::type::anonymous, account::type::guest,         account::type::newUser,
                       account::type::free,      account::type::freePurchased, QStringLiteral("vip")};
        // Assigning the region's list, not appending to it, keeps a repeated place() at one ad.
        // The language is read anew each time.
        AdService::adsByLanguage[appConfig().languageCode][region] = {ad};
    }
}

PlacementAds::~PlacementAds()
{
    QCoreApplication::instance()->removeEventFilter(this);
    // Every language is swept, as the current one may have changed between two placements.
    for (auto &regions : AdService::adsByLanguage)
        for (const QString &region : m_regions) regions.remove(region);
    for (const QString &region : m_regions) {
        AdService::adShowCount.remove(region);
        AdService::adRotationCount.remove(region);
    }
}

bool PlacementAds::eventFilter(QObject *watched, QEvent *event)
{
    auto *card = event->type() == QEvent::Show ? qobject_cast<AdCard *>(watched) : nullptr;
    QWidget *frame = card ? card->parentWidget() : nullptr;
    if (frame && frame->objectName() == QLatin1String("adOverlay")) {
        // Recorded at once, but closed from the event loop, because the card is still inside its
        // show event here. The QPointer covers a frame deleted in the meantime.
        shown.append(card->pick().region);
        // After the show has run its course.
        QTimer::singleShot(0, this, [frame = QPointer<QWidget>(frame)] {
            if (frame) Navigator::removeOverlayOf(frame);
        });
    }
    return QObject::eventFilter(watched, event);
}

} // namespace zatra::test
