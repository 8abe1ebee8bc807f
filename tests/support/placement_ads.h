#pragma once

#include <QObject>
#include <QStringList>

namespace zatra::test {

// The ads of the app's placements, as the user meets them: while it lives,
// each named region of the current language holds one text ad for every
// user, and each overlay ad the app shows is recorded by its region in
// shown and closed at once, so the flow under test goes on and the next
// placement can show; a feed the app loads meanwhile does not take them
// away. Its end takes the ads and their counters away.
class PlacementAds : public QObject {
public:
    explicit PlacementAds(const QStringList &regions);
    ~PlacementAds() override;

    // Regions of the overlay ads shown, in order.
    QStringList shown;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    QStringList m_regions;
};

} // namespace zatra::test
