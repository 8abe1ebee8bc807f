#pragma once

#include "account/access.h"
#include "connection/node.h"
#include "ui/page_base.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

class QLabel;

namespace zatra {

class AccountService;
class NodeService;
class ProgressRing;
class TapTile;

// The card at the foot of the home page: the selected location, or a prompt
// to choose one; a tap opens the nodes page. It follows the locale, node and
// account services by itself.
//
// For a new user whose first plan period is enabled it picks a first location
// once, by a silent test of the first listed region ("free_signup" when the
// list offers it, else "free"), as soon as the list has one and nothing is
// selected or being tested. It drops a "free_signup" selection of a user who
// is no longer new (administrators keep theirs) right after it is drawn, or,
// while the tunnel runs, once it is down.
// UI thread only.
class SelectedLocationCard : public PageBase {
    Q_OBJECT
public:
    explicit SelectedLocationCard(QWidget *parent = nullptr);

    // Takes the plan periods again and, unless it ran already, applies the
    // first-location rule: for a card made before the periods could load.
    void retakePeriods();

protected:
    void rebuild() override;

private:
    enum class AutoSelection { NotStarted, Running, Ended };

    void takePeriods();
    void dropFreeSignupWhenDue();
    bool freeSignupDue() const;
    void autoSelectWhenDue();
    QCoro::Task<> autoSelect(QString type, QString region, QList<Node> nodes);

    void showAdminLine();
    void showLeading(const QString &region, bool busy);
    void showFlag(const QString &region);
    QCoro::Task<> flagFailed(QString region);
    void showTexts(const QString &region, bool busy);
    void showTrailing(bool selected);
    void openNodesPage();

    // The plan periods when the card was made, enabled ones first.
    QList<Access> m_periods;
    AutoSelection m_autoSelection = AutoSelection::NotStarted;
    bool m_dropQueued = false;
    QPointer<NodeService> m_nodes;
    QPointer<AccountService> m_account;
    // The flag asset the leading image shows; empty when it shows none.
    QString m_flagAsset;
    QSet<QString> m_flagsFailing;

    QLabel *m_adminLine;
    TapTile *m_body;
    QLabel *m_flag;
    ProgressRing *m_progress;
    QLabel *m_routeIcon;
    QLabel *m_name;
    QLabel *m_typeLabel;
    QLabel *m_notSelected;
    QLabel *m_searching;
    QLabel *m_chevron;
};

// retakePeriods for every location card under root.
void rerunLocationSelection(QWidget *root);

// A region's name as the location lists show it: the server's name in the
// current language for the region, then for its country code; the
// translation of the region, then of the country code; else the region key.
QString regionDisplayName(const NodeService &nodes, const LocaleService &locale, const QString &region);

// The translation key of a node type's label: "node_svip" for "vip",
// "node_vip" for "regular", "node_free" for any other type.
QString nodeTypeLabelKey(const QString &type);

} // namespace zatra
