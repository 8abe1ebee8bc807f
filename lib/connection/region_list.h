#pragma once

#include "connection/region_rows.h"
#include "ui/page_base.h"

#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <qcoro/qcorotask.h>

class QModelIndex;
class QProgressBar;

namespace zatra {

class AccountService;
class NodeService;
class RegionRowsModel;
class RegionRowsView;

// The locations of one node type on the nodes page, as the rows of
// regionRows: a tap on a region or node row tests it (and, on success, the
// node test closes the page holding this list); a tap on a group row
// expands or collapses it, which later rebuilds keep. The rows are a view's
// items, so a list of many nodes costs only the rows in sight. A thin loading bar
// lies over the top edge while the node list is being fetched. Watches the
// node, account and locale services. UI thread only.
class RegionList : public PageBase {
    Q_OBJECT
public:
    explicit RegionList(QString type, QWidget *parent = nullptr);

    QString type() const { return m_type; }
    void setType(const QString &type);

protected:
    void rebuild() override;
    void resizeEvent(QResizeEvent *event) override;

private:
    RegionRowsInput rowsInput() const;
    void showRows();
    void restoreExpansions(const QModelIndex &parent);
    void showEmptyState(bool shown);
    void tapped(const QModelIndex &index);
    QPixmap flagOf(const QString &code);
    QCoro::Task<> flagFailed(QString code);

    QString m_type;
    QPointer<NodeService> m_nodes;
    QPointer<AccountService> m_account;
    QList<RegionRow> m_rows;
    bool m_shown = false;
    // Whether the rows shown were built while the node list was loading.
    bool m_shownLoading = false;
    // Expansions the user chose, by row key; the rows' own state otherwise.
    QHash<QString, bool> m_expanded;
    QHash<QString, QPixmap> m_flags;
    QSet<QString> m_flagsFailing;

    RegionRowsModel *m_model;
    RegionRowsView *m_view;
    // What a tab with no location says; made when it shows.
    QWidget *m_empty = nullptr;
    QProgressBar *m_loading;
};

} // namespace zatra
