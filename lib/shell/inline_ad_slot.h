#pragma once

#include "shell/ad_pick.h"

#include <QMargins>
#include <QObject>
#include <QPointer>

#include <functional>

class QVBoxLayout;

namespace zatra {

// The inline ad region of a page, the one place of its rules. At each of the
// page's rebuilds (render) the card held hears of it first, then the
// region's pick goes to that card when it has the same form, else to a new
// one; a region with no ad for the user drops what it holds; a region whose
// card stands elsewhere (a page on its way out) is looked at again shortly.
// An "anchor" pick stands as a banner over the page's edge, with a space of
// its height in the column; any other as a card in the column. UI thread.
class InlineAdSlot : public QObject {
public:
    static constexpr qint64 retryMs = 500;

    struct Placement {
        QString region;
        // Where the card, or the banner's space, goes.
        QVBoxLayout *column = nullptr;
        // The widget over whose edge the banner stands.
        QWidget *edgeParent = nullptr;
        Qt::Edge edge = Qt::BottomEdge;
        QMargins cardMargins;
        // Object names: <name>Banner, <name>Space, <name>Card.
        QString name;
        // The page's rebuild: run when the card hid itself and for the retry.
        std::function<void()> rebuild;
    };

    InlineAdSlot(Placement placement, QObject *parent);
    ~InlineAdSlot() override;

    void render();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void show(const AdPick &pick);
    void showBanner(const AdPick &pick);
    void showCard(const AdPick &pick);
    void drop();
    void placeBanner();
    void measureBanner();

    Placement m_placement;
    bool m_anchored = false;
    bool m_retryPending = false;
    QPointer<AdView> m_view;
    // The same banner as a plain widget: what its own end sends reaches the
    // filter while it is no AdView any more.
    QPointer<QWidget> m_banner;
    // The card's box or the banner's space, in the column.
    QPointer<QWidget> m_inColumn;
};

} // namespace zatra
