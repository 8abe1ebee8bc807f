#pragma once

#include "shell/ad_pick.h"

#include <QPointer>

#include <functional>
#include <optional>

class QTimer;

namespace zatra {

// Seconds per display count of an inline card, from the remote
// "ads_banner_time_multiplier": a whole number, at least 1; 60 when none.
int bannerSecondsPerCount(const std::optional<QString> &remote);

// How an overlay card stands: on an opaque black layer, as a dialog over a
// dimmed backdrop, or as the same dialog with no backdrop.
enum class AdCardMode { fullscreen, dialog, floating };

// The overlay entry that holds an overlay card.
struct AdCardOverlay {
    // Takes the entry away (the card ends with it).
    std::function<void()> remove;
};

// One ad of a region, inline in a page or in an overlay entry. At its first
// show it reports the ad shown, builds the content (the image through the
// image loader, the body as HTML when there is no image or it fails), starts
// the display countdown and, overlay only, the auto-dismiss countdown, and
// logs "ad_display" once per title. An inline card hides itself when its
// countdown ends (display count x "ads_banner_time_multiplier" s), when the
// ad stops targeting the user, and gives its region up when the language
// changed; onHidden then lets the page pick again. An overlay card shows the
// close control, which works once the display count is 0. Every shown ad is
// reported closed exactly once: by the inline rules above, by a new pick, or
// at the card's end. UI thread only.
class AdCard : public AdView {
    Q_OBJECT
public:
    AdCard(AdPick pick, std::optional<AdCardOverlay> overlay, std::function<void()> onHidden = {}, QWidget *parent = nullptr);
    ~AdCard() override;

    static AdCardMode modeOf(const Ad &ad);
    static constexpr int closeSide = 27;
    static constexpr int overlayTextMinHeight = 45;

    // The same ad again keeps the card as it is while its countdown runs (an
    // overlay card always); anything else starts the card over with it.
    void setPick(const AdPick &pick) override;
    void pageRebuilding() override;
    const AdPick &pick() const { return m_pick; }

    // The close control's tap; also Escape on an overlay card.
    void closeTapped();
    // A tap on the ad: its link through openLink, and "ad_click_custom".
    void adTapped();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool isOverlay() const { return m_overlay.has_value(); }
    void start();
    void buildContent();
    void showText();
    void showImage();
    void setContent(QWidget *content);
    void startDisplayCountdown();
    void displayTick();
    void autoDismissTick();
    void logDisplay();
    void checkTarget();
    void reportClosed();
    void removeEntry(int duration);
    void renderCloseControl();
    void placeCloseControl();

    AdPick m_pick;
    std::optional<AdCardOverlay> m_overlay;
    std::function<void()> m_onHidden;
    QString m_language;
    bool m_started = false;
    bool m_closed = false;
    bool m_ended = false;
    int m_displayCount = 0;
    int m_autoDismissCount = 0;
    QSet<QString> m_loggedTitles;
    QPointer<QTimer> m_displayTimer;
    QPointer<QTimer> m_autoDismissTimer;
    QPointer<QWidget> m_content;
    QWidget *m_closeControl = nullptr;
};

} // namespace zatra
