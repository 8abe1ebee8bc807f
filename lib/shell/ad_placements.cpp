#include "shell/ad_placements.h"

#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/app/root_context.h"
#include "shell/ad_card.h"
#include "shell/ad_keys.h"
#include "shell/ad_service.h"
#include "ui/app_theme.h"
#include "ui/image_loader.h"
#include "ui/navigator.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace zatra {
namespace {

constexpr int bannerMaxHeight = 90;
constexpr int bannerSharePercent = 15;
constexpr int defaultCacheAttempts = 4;
constexpr qint64 cacheLookupGapMs = 1000;
constexpr int dialogInsetX = 40;
constexpr int dialogInsetY = 24;
const QColor backdrop(0, 0, 0, 0x8A);
// A placement that comes while the app asks something waits for the answer,
// for at most ten minutes.
constexpr qint64 modalWaitMs = 600000;
constexpr int cardRadius = 8;

class AnchoredAdBanner : public AdView {
public:
    AnchoredAdBanner(const AdPick &pick, std::function<void()> onHidden)
        : m_card(new AdCard(pick, std::nullopt, std::move(onHidden))), m_maxHeight(anchoredBannerMaxHeight())
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_card);
        setMaximumHeight(m_maxHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    void setPick(const AdPick &pick) override { m_card->setPick(pick); }
    void pageRebuilding() override { m_card->pageRebuilding(); }

    QSize sizeHint() const override
    {
        const int width = parentWidget() ? parentWidget()->width() : this->width();
        return {width, std::min(m_card->heightForWidth(width), m_maxHeight)};
    }

private:
    AdCard *m_card;
    int m_maxHeight;
};

// The overlay entry's whole area; the card stands on it by its mode.
class AdOverlayFrame : public QWidget {
public:
    explicit AdOverlayFrame(const AdPick &pick) : m_mode(AdCard::modeOf(*pick.ad))
    {
        setObjectName(QStringLiteral("adOverlay"));
        setAttribute(Qt::WA_NoSystemBackground);
        const QPointer<AdOverlayFrame> self(this);
        m_card = new AdCard(pick, AdCardOverlay{[self] {
                                if (self) Navigator::removeOverlayOf(self);
                            }},
                            {}, this);
    }

    AdCard *card() const { return m_card; }

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::LayoutRequest) placeCard();
        return QWidget::event(event);
    }

    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        placeCard();
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        if (m_mode != AdCardMode::floating) painter.fillRect(rect(), m_mode == AdCardMode::fullscreen ? QColor(Qt::black) : backdrop);
        if (m_mode != AdCardMode::fullscreen) paintFrame(painter);
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Around a fullscreen ad the black layer is the ad; a backdrop tap does nothing.
        event->accept();
        if (m_mode == AdCardMode::fullscreen && event->button() == Qt::LeftButton) m_card->adTapped();
    }

    void mousePressEvent(QMouseEvent *event) override { event->accept(); }

private:
    // The frame of the app's dialogs around the card: a soft shadow, a light
    // border and rounded corners, so the card reads as a card of its own.
    void paintFrame(QPainter &painter) const
    {
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF card = QRectF(m_card->geometry()).adjusted(-1, -1, 1, 1);
        for (int spread = 14; spread > 0; spread -= 2) {
            QPainterPath shadow;
            shadow.addRoundedRect(card.translated(0, 6).adjusted(-spread, -spread, spread, spread), cardRadius + spread,
                                  cardRadius + spread);
            painter.fillPath(shadow, QColor(0, 0, 0, 5 + (14 - spread)));
        }
        QPainterPath frame;
        frame.addRoundedRect(card, cardRadius, cardRadius);
        painter.fillPath(frame, Qt::white);
        painter.setPen(QPen(appTheme().cardBorder, 1));
        painter.drawPath(frame);
    }

    void placeCard()
    {
        if (m_mode == AdCardMode::fullscreen) {
            m_card->setGeometry(rect());
            return;
        }
        const int width = std::max(0, this->width() - 2 * dialogInsetX);
        const int height = std::clamp(m_card->heightForWidth(width), 0, std::max(0, this->height() - 2 * dialogInsetY));
        m_card->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
    }

    AdCardMode m_mode;
    AdCard *m_card;
};

int cacheAttempts()
{
    bool ok = false;
    const int value = appConfig().remoteConfig.value(ads::remote::cacheAttempts).value_or(QString()).trimmed().toInt(&ok);
    return ok ? value : defaultCacheAttempts;
}

bool imageCached(const QString &url) { return ImageLoader::instance().state(QUrl(url)).status == ImageLoader::Status::loaded; }

// Up to attempts lookups, a second apart; false when the context went meanwhile.
QCoro::Task<bool> waitForCachedImage(QString url, QPointer<QWidget> context)
{
    int attempts = cacheAttempts();
    bool cached = imageCached(url);
    while (!cached) {
        if (attempts > 1) co_await appDelay(cacheLookupGapMs);
        if (!context) co_return false;
        if (--attempts <= 0) break;
        cached = imageCached(url);
    }
    co_return cached;
}

// Until no dialog or sheet of the app is open; false when the navigator
// went or one is still open after the longest wait.
QCoro::Task<bool> noDialogOpen(QPointer<Navigator> navigator)
{
    auto free = std::make_shared<bool>(false);
    auto wait = [](QPointer<Navigator> watched, std::shared_ptr<bool> out) -> QCoro::Task<> { *out = co_await untilNoModalOpen(watched); };
    co_await waitAtMost(wait(navigator, free), modalWaitMs);
    co_return *free &&navigator && navigator->modalCount() == 0;
}

} // namespace

int anchoredBannerMaxHeight()
{
    const QWidget *context = rootContext();
    if (!context) return bannerMaxHeight;
    return std::min(bannerMaxHeight, context->height() * bannerSharePercent / 100);
}

AdView *anchoredAdBanner(const std::optional<AdPick> &pick, std::function<void()> onHidden)
{
    if (!pick || !pick->ad || !pick->ad->has(ads::behavior::anchor)) return nullptr;
    auto *banner = new AnchoredAdBanner(*pick, std::move(onHidden));
    banner->setObjectName(QStringLiteral("anchoredAdBanner"));
    return banner;
}

QCoro::Task<> showPlacementAd(QString placement)
{
    const QPointer<QWidget> context = rootContext();
    if (!context) co_return;
    const std::optional<AdPick> pick = pickAd(placement);
    if (!pick) co_return;
    if (pick->ad->isImage()) {
        const bool cached = co_await waitForCachedImage(pick->ad->remoteMedia, context);
        if (!cached) co_return;
    }
    // Never over a question of the app: the ad waits for its answer.
    QCoro::Task<bool> answered = noDialogOpen(qobject_cast<Navigator *>(context.data()));
    const bool free = co_await std::move(answered);
    if (!free) co_return;
    // The root navigator may have gone or been replaced while the image or the answer was awaited.
    auto *navigator = qobject_cast<Navigator *>(context.data());
    if (!navigator || rootContext() != context) co_return;
    auto *frame = new AdOverlayFrame(*pick);
    OverlayOptions options;
    const QPointer<AdCard> card = frame->card();
    options.onBack = [card] {
        if (card) card->closeTapped();
    };
    navigator->insertOverlay(frame, options);
}

} // namespace zatra
