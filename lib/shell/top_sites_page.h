#pragma once

#include "shell/feed_load.h"
#include "shell/inline_ad_slot.h"
#include "ui/content_page_parts.h"
#include "ui/page_scaffold.h"

#include <QPointer>

class QLabel;
class QTimer;
class QVBoxLayout;

namespace zatra {

class WrapLayout;

// Which of its two forms the top-sites page takes.
enum class TopSitesForm {
    // The page of route "topSites".
    plain,
    // Opened as a sheet right after connecting: it closes itself 31 s later
    // (30 to 0, then a second) unless the user keeps it open.
    afterConnect,
};

// The grid of the service's recommended sites of the current language, with
// the header ad of "top_sites_header" above it. Opening it loads the sites
// when stale; an empty list offers a refresh.
class TopSitesPage : public PageScaffold {
    Q_OBJECT
public:
    static constexpr int countdownSeconds = 30;

    explicit TopSitesPage(TopSitesForm form, QWidget *parent = nullptr);

    void removed() override;

protected:
    void rebuildPage() override;

private:
    TopSitesPage(QWidget *column, TopSitesForm form, QWidget *parent);
    void startLoad(ContentLoad mode);
    void startCountdown();
    void stopCountdown();
    void tick();
    void setStayOpen(bool stayOpen);
    void setShowOnConnect(bool showOnConnect);
    InlineAdSlot::Placement headerAdPlacement(QVBoxLayout *column);
    void addStatusBlock();
    void addGrid();
    QString countdownText() const;

    TopSitesForm m_form;
    QVBoxLayout *m_content;
    PageLoad m_load;
    bool m_moreAllowed = false;
    bool m_showOnConnect = true;
    bool m_stayOpen = false;
    bool m_removed = false;
    int m_secondsLeft = countdownSeconds;
    QPointer<QTimer> m_countdown;
    QPointer<QLabel> m_countdownLabel;
    InlineAdSlot *m_headerAd;
};

} // namespace zatra
