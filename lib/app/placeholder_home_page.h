#pragma once

#include "app/placeholder_page.h"
#include "ui/home_page_state.h"

namespace zatra {

// The home page until it lands: a placeholder that the return to the
// foreground and the tray already read. It has no notice yet.
class PlaceholderHomePage : public PlaceholderPage, public HomePageState {
    Q_OBJECT
public:
    explicit PlaceholderHomePage(PageRequest request, QWidget *parent = nullptr);

    QWidget *homeWidget() override { return this; }
    bool homeShown() const override;
    bool homeCurrent() const override;
    bool homeNoticeShowing() const override { return false; }
    QObject *hostRetryOwner() override { return this; }
};

} // namespace zatra
