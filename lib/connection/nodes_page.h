#pragma once

#include "connection/connection_page_arguments.h"
#include "ui/page_scaffold.h"

#include <QList>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <optional>

class QStackedWidget;
class QTabBar;
class QToolButton;

namespace zatra {

class AccountService;
class MarqueeText;
class NodeService;
class RegionList;

// The page of route "nodes", where the user picks a location: the configured
// notice bar, one tab per node type the user may see (a fourth for
// administrators) and each tab's RegionList. The title bar's country icon
// explains which country the locations are offered for and leads to the
// country page. Opening it refreshes the server configuration and then the
// node list (each at most a minute old); a later change of the country code
// refreshes the node list again. Watches the locale, account and node
// services. UI thread only.
class NodesPage : public PageScaffold {
    Q_OBJECT
public:
    explicit NodesPage(NodesArguments arguments, QWidget *parent = nullptr);

protected:
    void rebuildPage() override;

private:
    NodesPage(NodesArguments arguments, QWidget *column, QToolButton *countryButton, QWidget *parent);

    QWidget *makeNoticeBar();
    void followCountryCode();
    void renderNoticeBar();
    void renderTabs();

    QPointer<NodeService> m_nodes;
    QPointer<AccountService> m_account;
    // The country code at the last rebuild; none before the first.
    std::optional<QString> m_notedCountry;

    QToolButton *m_countryButton;
    QWidget *m_noticeBar = nullptr;
    MarqueeText *m_marquee = nullptr;
    QTabBar *m_tabs;
    QStackedWidget *m_lists;
    QList<RegionList *> m_regionLists;
};

// The dialog of the title bar's country icon; confirming it opens the country page.
QCoro::Task<> showLocationDialog();

} // namespace zatra
