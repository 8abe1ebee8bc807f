/*
 * Runs one ad widget from its first show to its end and keeps the region's show count in step. The
 * first show event leads to start(), which counts the ad as shown, builds the content and starts
 * the countdowns; a later setPick() closes the old ad and goes through similar steps in the same
 * widget. Countdown end, lost target, language change, new pick, removal and destruction all pass
 * through reportClosed(), where m_started and m_closed keep the count balanced. Images come from
 * the shared ImageLoader, and an image that fails falls back to the ad's body text.
 */
#include "shell/ad_card.h"

#include "account/account_service.h"
#include "core/analytics/analytics_service.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "core/l10n/locale_service.h"
#include "shell/ad_keys.h"
#include "shell/ad_service.h"
#include "ui/app_theme.h"
#include "ui/html_content.h"
#include "ui/icon_catalog.h"
#include "ui/image_loader.h"
#include "ui/links.h"
#include "ui/ui_constants.h"
#include "ui/view_services.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace zatra {
namespace {

// One overlay count is one second, for the display countdown and the auto-dismiss countdown alike.
constexpr qint64 overlayPeriodMs = 1000;
constexpr int defaultMultiplier = 60;
constexpr int closeIconSize = 18;
constexpr int closeTextSize = 12;
constexpr int closePadding = 4;
constexpr int textPadding = 12;

// The image, cropped to fill when it covers, else at its own size scaled down to fit.
class AdImage : public QWidget {
public:
    AdImage(QImage image, bool cover) : m_image(std::move(image)), m_cover(cover)
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // A null image has width 0, and the division below would fail on it.
        if (m_image.width() <= 0) return 0;
        // Scales down but never up: an 800x400 image gets height 200 at width 400, and keeps 400
        // at width 1000.
        return width >= m_image.width() ? m_image.height() : m_image.height() * width / m_image.width();
    }
    QSize sizeHint() const override { return m_image.size(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        if (m_cover) {
            // Fills both directions and crops the overflow evenly: a 400x200 image in a 100x100
            // widget becomes 200x100, the offset is (50, 0), and the middle 100 columns are drawn.
            const QImage scaled = m_image.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            const QPoint offset((scaled.width() - width()) / 2, (scaled.height() - height()) / 2);
            painter.drawImage(QPoint(0, 0), scaled, QRect(offset, size()));
            return;
        }
        // boundedTo() gives back the image's own size only when it fits in both directions.
        // Otherwise it shrinks with its ratio kept: 400x200 in 100x100 becomes 100x50, centred at
        // y 25.
        const QSize fitted =
            m_image.size().boundedTo(size()) == m_image.size() ? m_image.size() : m_image.size().scaled(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        painter.drawImage(target, m_image);
    }

private:
    QImage m_image;
    bool m_cover;
};

void fillWhite(QWidget *widget)
{
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Qt::white);
    widget->setPalette(palette);
}

// The minimum height covers the whole box, padding included. The box takes the child over through
// its layout.
QWidget *whiteBox(QWidget *child, int minimumHeight)
{
    auto *box = new QWidget;
    fillWhite(box);
    box->setMinimumHeight(minimumHeight);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(textPadding, textPadding, textPadding, textPadding);
    layout->addWidget(child);
    return box;
}

QVariantMap adParameters(const AdPick &pick) { return {{ads::event::region, pick.region}, {ads::event::title, pick.ad->title}}; }

} // namespace

// A missing value becomes an empty text, which toInt() refuses, so it takes the default just as
// "abc" or "1.5" do. " 30 " gives 30, while "0" and "-5" give 1, so the timer period can't drop to
// zero.
int bannerSecondsPerCount(const std::optional<QString> &remote)
{
    bool ok = false;
    const int value = remote.value_or(QString()).trimmed().toInt(&ok);
    return ok ? std::max(value, 1) : defaultMultiplier;
}

// Nothing is counted or loaded here; that waits for the first show event. The language is kept so
// that pageRebuilding() can tell whether it has changed since.
AdCard::AdCard(AdPick pick, std::optional<AdCardOverlay> overlay, std::function<void()> onHidden, QWidget *parent)
    : AdView(parent), m_pick(std::move(pick)), m_overlay(std::move(overlay)), m_onHidden(std::move(onHidden)),
      m_language(appConfig().languageCode)
{
    setObjectName(QStringLiteral("AdCard"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (isOverlay()) {
        // Made for overlay cards only, so a null m_closeControl marks an inline card in the
        // methods below. It stays out of the layout because placeCloseControl() sets it over the
        // content.
        m_closeControl = new QWidget(this);
        m_closeControl->setObjectName(QStringLiteral("adCloseControl"));
        fillWhite(m_closeControl);
        m_closeControl->setMinimumSize(closeSide, closeSide);
        auto *row = new QHBoxLayout(m_closeControl);
        row->setContentsMargins(closePadding, 0, closePadding, 0);
        row->setSpacing(2);
    }
    if (!isOverlay())
        if (auto *account = viewService<AccountService>(this)) connect(account, &AccountService::changed, this, &AdCard::checkTarget);
}

AdCard::~AdCard()
{
    // The card's end: what was shown is closed now, if nothing reported it yet.
    m_ended = true;
    reportClosed();
}

AdCardMode AdCard::modeOf(const Ad &ad)
{
    // Fullscreen wins when an ad names both behaviours, and an ad with neither becomes a dialog.
    if (ad.has(ads::behavior::fullscreen)) return AdCardMode::fullscreen;
    if (ad.has(ads::behavior::floating)) return AdCardMode::floating;
    return AdCardMode::dialog;
}

void AdCard::showEvent(QShowEvent *event)
{
    AdView::showEvent(event);
    // Show events come again whenever the card is hidden and shown; only the first one starts it,
    // so the countdown is not reset.
    if (!m_started) start();
}

void AdCard::start()
{
    m_started = true;
    noteAdShown(m_pick.region);
    buildContent();
    startDisplayCountdown();
    m_autoDismissCount = isOverlay() ? m_pick.ad->autoDismissTime : 0;
    if (m_autoDismissCount > 0) {
        m_autoDismissTimer = makeAppTimer(overlayPeriodMs, this);
        connect(m_autoDismissTimer, &QTimer::timeout, this, &AdCard::autoDismissTick);
        m_autoDismissTimer->start();
    }
    // Runs after both counts are set, because the text and the icon are chosen from them.
    renderCloseControl();
    logDisplay();
    // Comes last: an ad whose target no longer matches is closed here, and that needs it to be
    // counted as shown first.
    checkTarget();
}

void AdCard::setPick(const AdPick &pick)
{
    if (!pick.ad) return;
    const bool running = m_displayTimer && m_displayTimer->isActive();
    // The ads are compared by what they show, since a reload of the feed makes new Ad objects. An
    // inline card whose countdown has ended no longer has a running timer, so even the same ad
    // starts over.
    if ((running || isOverlay()) && pick.region == m_pick.region && showsSame(*pick.ad, *m_pick.ad)) return;
    // Before the first show nothing has been counted, so swapping the pick is enough and start()
    // will work with the new one.
    if (!m_started) {
        m_pick = pick;
        return;
    }
    // Must run before m_closed is reset and m_pick replaced, because it closes the region of the
    // old pick.
    reportClosed();
    // The old timer would otherwise go on ticking against the new ad's count.
    delete m_displayTimer.data();
    m_language = appConfig().languageCode;
    m_closed = false;
    m_pick = pick;
    noteAdShown(m_pick.region);
    buildContent();
    startDisplayCountdown();
    renderCloseControl();
    logDisplay();
}

void AdCard::pageRebuilding()
{
    // The region is free for an ad in the new language; the content stays until a new pick.
    if (!isOverlay() && m_started && m_language != appConfig().languageCode) reportClosed();
}

void AdCard::buildContent()
{
    Ad &ad = *m_pick.ad;
    // Held in the shared ad: from now on it counts as a text ad everywhere.
    if (ad.remoteMedia.isEmpty() && ad.isImage()) ad.type = ads::type::text;
    setCursor(ad.link.isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    if (!ad.isImage()) {
        showText();
        return;
    }
    // Takes the previous ad's content away while the new image is loading.
    setContent(nullptr);
    const QUrl url(ad.remoteMedia);
    // Drops the wait for an earlier image, so at most one connection to the loader is held.
    disconnect(&ImageLoader::instance(), nullptr, this, nullptr);
    // The loader serves the whole app, so other addresses are ignored. The second test covers a
    // pick that changed after the request was made.
    connect(&ImageLoader::instance(), &ImageLoader::changed, this, [this, url](const QUrl &changed) {
        if (changed == url && m_pick.ad->remoteMedia == url.toString()) showImage();
    });
    ImageLoader::instance().request(url);
    // Handles an image that has already loaded or failed, without waiting for a signal.
    showImage();
}

void AdCard::showImage()
{
    const ImageLoader::State state = ImageLoader::instance().state(QUrl(m_pick.ad->remoteMedia));
    if (state.status == ImageLoader::Status::failed) {
        disconnect(&ImageLoader::instance(), nullptr, this, nullptr);
        showText();
        return;
    }
    // The connection stays in place, and showImage() runs again at the loader's next change for
    // this address.
    if (state.status != ImageLoader::Status::loaded) return;
    disconnect(&ImageLoader::instance(), nullptr, this, nullptr);
    // Covering crops the image, so it is allowed only for a fullscreen overlay or an anchored
    // inline card. In a dialog the image is shown whole even if the ad asks for cover.
    const bool mayCover = isOverlay() ? modeOf(*m_pick.ad) == AdCardMode::fullscreen : m_pick.ad->has(ads::behavior::anchor);
    auto *image = new AdImage(state.image, mayCover && m_pick.ad->has(ads::behavior::cover));
    image->setObjectName(QStringLiteral("adImage"));
    setContent(image);
}

void AdCard::showText()
{
    // Without a body there is no content at all, and heightForWidth() falls back to 0 inline or
    // closeSide on an overlay.
    if (m_pick.ad->body.isEmpty()) {
        setContent(nullptr);
        return;
    }
    const QMap<QString, QString> styles{
        {QStringLiteral("body"), QStringLiteral("font-size: 16px; line-height: 138%; color: #000000; margin: 0px;")}};
    auto *html = new HtmlContent(m_pick.ad->body, styles);
    html->setObjectName(QStringLiteral("adText"));
    // Taps reach the card as a whole: the ad's link, not the body's, is what a tap opens.
    html->setAttribute(Qt::WA_TransparentForMouseEvents);
    setContent(whiteBox(html, isOverlay() ? overlayTextMinHeight : 0));
}

void AdCard::setContent(QWidget *content)
{
    // Deleting the widget also takes it out of the layout and clears the QPointer.
    delete m_content.data();
    m_content = content;
    if (content) {
        layout()->addWidget(content);
        content->show();
    }
    // A newly added child stacks above its siblings and would hide the close control.
    if (m_closeControl) m_closeControl->raise();
    updateGeometry();
}

// Accepting the press makes the card the receiver of the release and keeps the press from the
// widgets behind it.
void AdCard::mousePressEvent(QMouseEvent *event) { event->accept(); }

void AdCard::mouseReleaseEvent(QMouseEvent *event)
{
    // Taps on the content and on the close control arrive here, as none of them takes mouse events.
    event->accept();
    // Dragging off the card before letting go cancels the tap.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    // A tap on the close control never opens the ad, not even while the countdown still blocks
    // closing.
    if (m_closeControl && m_closeControl->geometry().contains(event->position().toPoint())) closeTapped();
    else adTapped();
}

void AdCard::startDisplayCountdown()
{
    // An inline ad with display time 0 still runs for one count. On an overlay 0 means no
    // countdown, so the close control works at once.
    m_displayCount = isOverlay() ? m_pick.ad->displayTime : std::max(m_pick.ad->displayTime, 1);
    if (m_displayCount <= 0) return;
    // An inline count of 2 with a multiplier of 60 ticks every 60000 ms and ends after 120 s; an
    // overlay count of 2 ends after 2 s.
    const qint64 period = isOverlay()
                              ? overlayPeriodMs
                              : qint64(bannerSecondsPerCount(appConfig().remoteConfig.value(ads::remote::bannerTimeMultiplier))) * 1000;
    m_displayTimer = makeAppTimer(period, this);
    connect(m_displayTimer, &QTimer::timeout, this, &AdCard::displayTick);
    m_displayTimer->start();
}

void AdCard::displayTick()
{
    --m_displayCount;
    renderCloseControl();
    if (m_displayCount >= 1) return;
    delete m_displayTimer.data();
    // An overlay card stays up when its count runs out; only its close control is unlocked. An
    // inline card already reported closed must not ask the page to pick again.
    if (isOverlay() || m_closed) return;
    // Comes before onHidden, so that this card no longer holds its region when the page picks
    // again.
    reportClosed();
    if (m_onHidden) m_onHidden();
}

void AdCard::autoDismissTick()
{
    // With a time of 3 the control is redrawn at 2 and at 1, and the third tick removes the entry
    // with duration 0.
    --m_autoDismissCount;
    if (m_autoDismissCount >= 1) {
        renderCloseControl();
        return;
    }
    delete m_autoDismissTimer.data();
    removeEntry(0);
}

void AdCard::closeTapped()
{
    if (!isOverlay() || m_displayCount >= 1) return;
    // The logged duration is the seconds left until auto-dismiss: closing a 10 s ad after 4 ticks
    // logs 6. It is 0 when the ad has no auto-dismiss.
    removeEntry(std::max(m_autoDismissCount, 0));
}

// Needs an overlay card, as it reads m_overlay unchecked. Logging, stopping the timers and
// reporting come first, because the card may be gone once remove has run.
void AdCard::removeEntry(int duration)
{
    QVariantMap parameters = adParameters(m_pick);
    parameters.insert(ads::event::duration, duration);
    logEvent(ads::event::dismiss, parameters);
    delete m_displayTimer.data();
    delete m_autoDismissTimer.data();
    reportClosed();
    // A copy: removing the entry lets this card go.
    const std::function<void()> remove = m_overlay->remove;
    if (remove) remove();
}

void AdCard::adTapped()
{
    const QVariantMap parameters = adParameters(m_pick);
    if (!m_pick.ad->link.isEmpty()) {
        LinkOptions options;
        options.context = this;
        options.type = ads::event::launchUrl;
        options.params = parameters;
        detach(openLink(m_pick.ad->link, options));
    }
    // Logged for ads without a link too, and without waiting for the link to open.
    logEvent(ads::event::click, parameters);
}

void AdCard::logDisplay()
{
    if (m_loggedTitles.contains(m_pick.ad->title)) return;
    m_loggedTitles.insert(m_pick.ad->title);
    logEvent(ads::event::display, adParameters(m_pick));
}

void AdCard::checkTarget()
{
    // An overlay ad stays even if the user type changes. Account changes that arrive before the
    // first show are ignored, since start() checks again.
    if (isOverlay() || m_closed || !m_started) return;
    const auto *account = viewService<AccountService>(this);
    if (!account || adTargetMatches(*m_pick.ad, isAdmin(*account), userTypeName(*account))) return;
    delete m_displayTimer.data();
    reportClosed();
    // After this frame, so the page does not rebuild while it builds.
    if (m_onHidden) QTimer::singleShot(0, this, [this] { m_onHidden(); });
}

void AdCard::reportClosed()
{
    // Makes repeated calls harmless, so every path that ends an ad can call this without asking
    // whether another did.
    if (!m_started || m_closed) return;
    m_closed = true;
    noteAdClosed(m_pick.region);
}

void AdCard::renderCloseControl()
{
    if (!m_closeControl) return;
    auto *row = static_cast<QHBoxLayout *>(m_closeControl->layout());
    // The row is built anew at each call. takeAt() hands over the layout item but not its widget,
    // so both are deleted.
    while (QLayoutItem *item = row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const LocaleService &locale = localeServiceOf();
    const auto countText = [&locale](const QString &key, int count) {
        return locale.translate(key, {{ads::text::time, count}}, QString::number(count));
    };
    QString text;
    // The icon appears once closing is allowed, while the auto-dismiss text takes precedence over
    // the display text. Display 3 with dismiss 10 shows only the dismiss text; at display 0 with
    // dismiss 7 the text and the icon stand together.
    bool icon = m_displayCount < 1;
    if (m_autoDismissCount >= 1) text = countText(ads::text::dismissTime, m_autoDismissCount);
    else if (m_displayCount >= 1) text = countText(ads::text::displayTime, m_displayCount);
    if (!text.isEmpty()) {
        auto *label = new QLabel(text);
        label->setObjectName(QStringLiteral("adCloseText"));
        label->setFont(appFont(closeTextSize));
        label->setTextFormat(Qt::PlainText);
        row->addWidget(label, 0, Qt::AlignCenter);
        label->show();
    }
    if (icon) {
        QLabel *close = IconCatalog::label(icon_codes::close, closeIconSize, Qt::black);
        close->setObjectName(QStringLiteral("adCloseIcon"));
        row->addWidget(close, 0, Qt::AlignCenter);
        close->show();
    }
    m_closeControl->setCursor(icon ? Qt::PointingHandCursor : Qt::ArrowCursor);
    m_closeControl->adjustSize();
    placeCloseControl();
}

void AdCard::placeCloseControl()
{
    if (!m_closeControl) return;
    // Keeps the control at least closeSide in each direction: a hint of 60x20 becomes 60x27, set
    // against the right edge at x = width - 60.
    const QSize size = m_closeControl->sizeHint().expandedTo(m_closeControl->minimumSize());
    m_closeControl->setGeometry(width() - size.width(), 0, size.width(), size.height());
    m_closeControl->raise();
}

void AdCard::resizeEvent(QResizeEvent *event)
{
    AdView::resizeEvent(event);
    placeCloseControl();
}

// An overlay card is never lower than its close control, even while its image is loading. An
// inline card without content takes no height.
int AdCard::heightForWidth(int width) const
{
    if (!m_content) return isOverlay() ? closeSide : 0;
    const int content = m_content->hasHeightForWidth() ? m_content->heightForWidth(width) : m_content->sizeHint().height();
    return std::max(content, isOverlay() ? closeSide : 0);
}

QSize AdCard::sizeHint() const
{
    const QSize content = m_content ? m_content->sizeHint() : QSize(0, 0);
    return {content.width(), heightForWidth(content.width())};
}

} // namespace zatra
