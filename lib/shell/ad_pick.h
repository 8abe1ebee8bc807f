#pragma once

#include <QSet>
#include <QString>
#include <QWidget>

#include <memory>

namespace zatra {

// One ad as the app holds it after loading; an ad listed in several regions
// is one object shared by their lists, so what a card changes in it (an image
// ad without an image turning into a text ad) holds for every region.
struct Ad {
    QString title;
    // HTML, its links rewritten.
    QString body;
    // "image", "image_media" or "text".
    QString type;
    QString remoteMedia;
    QString link;
    QSet<QString> regions;
    QSet<QString> targets;
    QSet<QString> behaviors;
    // Weight in the region's rotation, at least 1.
    int frequency = 1;
    // Display countdown in units, at least 0.
    int displayTime = 0;
    // Seconds until an overlay card closes itself, at least 0 (none).
    int autoDismissTime = 0;

    bool isImage() const;
    bool has(const QString &behavior) const { return behaviors.contains(behavior); }
};

// Whether two ads show the same: title, type, image, link, body and behaviours.
bool showsSame(const Ad &a, const Ad &b);

// The ad a region shows next.
struct AdPick {
    QString region;
    std::shared_ptr<Ad> ad;
};

// What a page's ad region holds: a card (or a banner around one) that takes a
// later pick of its region in place, so that it keeps its countdown for the
// same ad and starts over for another.
class AdView : public QWidget {
public:
    using QWidget::QWidget;
    virtual void setPick(const AdPick &pick) = 0;
    // At each rebuild of its page, before the page picks again.
    virtual void pageRebuilding() = 0;
};

} // namespace zatra
