#pragma once

#include "engine/completer.h"
#include "ui/overlay_layer.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QStackedWidget;

namespace zatra {

// Where a page entry came from.
struct RouteInfo {
    QString location;    // as navigated to, with its query
    QString matchedPath; // the matched location, without the query
    QString pattern;     // the route's full path pattern; empty for the not-found page
    std::optional<QString> name;
    QVariant extra;
};

// A page of a go: built unless the same page stands at its place (same matched
// path; for the top page also the same location and extra).
struct PagePlan {
    RouteInfo route;
    std::function<QWidget *()> build;
};

// Where a modal's content stands: centred as a dialog, or along the bottom edge as a sheet.
enum class ModalPlacement { centred, bottom };

struct ModalOptions {
    // An outside tap closes the modal with no result.
    bool barrierDismissible = true;
    // Escape (back) closes the modal with no result.
    bool allowBack = true;
    QColor barrierColor = QColor(0, 0, 0, 138);
    ModalPlacement placement = ModalPlacement::centred;
};

// A modal whose content has this property set to true refuses back, whatever its options.
inline constexpr char refusesBackProperty[] = "refusesBack";
// A modal content with this property set to true gets a card shadow under it.
inline constexpr char cardShadowProperty[] = "cardShadow";

// Told of page changes of a navigator (screen views).
class NavigatorObserver {
public:
    virtual ~NavigatorObserver() = default;
    virtual void didPush(const RouteInfo &route, const std::optional<RouteInfo> &previous) {}
    virtual void didPop(const RouteInfo &route, const std::optional<RouteInfo> &previous) {}
    virtual void didReplace(const RouteInfo &route, const std::optional<RouteInfo> &old) {}
    virtual void didRemove(const RouteInfo &route) {}
};

namespace detail {
struct NavEntry;
}

class Navigator;

// The handle of one open modal: the only way to close it.
class ModalHandle {
public:
    // A handle of nothing: closed, its result empty.
    ModalHandle();

    bool isOpen() const;
    void close(const QVariant &result = {}) const;
    // Completes with the modal's result; an empty value when it closed without one.
    QCoro::Task<QVariant> result() const { return m_result.future(); }
    QWidget *content() const;

private:
    friend class Navigator;
    ModalHandle(Navigator *navigator, const std::shared_ptr<detail::NavEntry> &entry);

    QPointer<Navigator> m_navigator;
    std::weak_ptr<detail::NavEntry> m_entry;
    engine::Completer<QVariant> m_result;
};

// One stack of pages and modals in one window. Pages sit in a stacked
// widget; modals in an overlay layer above them; overlay entries (ads) in a
// top layer above both, outside the stack. Every entry emits its result
// (an empty value when it has none) before it is destroyed. A page or modal
// derived from PageBase hears shown, covered, uncovered and removed.
// Navigation asked for while a go builds its pages (a builder that navigates or
// opens a dialog) runs after the go, in the order asked.
class Navigator : public QWidget {
    Q_OBJECT
public:
    // The root navigator sets the navigator key of AppConfig.
    explicit Navigator(QWidget *parent = nullptr, bool root = false);
    ~Navigator() override;

    static Navigator *root();
    // The navigator that holds context, else the root navigator.
    static Navigator *of(const QWidget *context);
    static QCoro::Task<QVariant> noResult();

    // Pages. The result completes when the page leaves the stack.
    QCoro::Task<QVariant> push(QWidget *page, RouteInfo route);
    void replaceTop(QWidget *page, RouteInfo route);
    // Replaces the whole stack; a page that stays the same at its place is
    // kept. Any change closes every modal with no result.
    void setPages(QList<PagePlan> pages);
    bool canPop() const;
    // Pops the top page (and the modals shown over it); the page answers result.
    bool pop(const QVariant &result = {});
    // Pops page only when it is the top page.
    bool popPage(const QWidget *page, const QVariant &result = {});
    void popUntil(const std::function<bool(const RouteInfo &)> &predicate);

    // Modals.
    ModalHandle openModal(QWidget *content, ModalOptions options = {});
    QCoro::Task<QVariant> showModal(QWidget *content, ModalOptions options = {});
    // Closes the modal that holds content.
    static bool closeModalOf(const QWidget *content, const QVariant &result = {});

    // Overlay entries: no pop, pop-until, go, closeModalOf or modal handle
    // takes one away, and a modal opened later opens below it; only
    // removeOverlayOf or the navigator's end does. While one shows, pages and
    // modals get no key or pointer input. The entry fills the navigator.
    void insertOverlay(QWidget *content, OverlayOptions options = {});
    // Takes away the overlay entry that is or holds content; false when none does.
    static bool removeOverlayOf(const QWidget *content);
    QList<QWidget *> overlayContents() const;

    // Escape: goes to the top overlay entry when there is one, else closes the
    // top modal when it allows back, else pops a page.
    bool handleBack();

    int pageCount() const;
    int modalCount() const;
    QList<RouteInfo> pageRoutes() const;
    std::optional<RouteInfo> currentRoute() const;
    QWidget *topPage() const;
    QList<QWidget *> pages() const;
    // The page of this stack that is or holds context; null when none does.
    QWidget *pageHolding(const QWidget *context) const;
    // Modal contents, bottom to top.
    QList<QWidget *> modalContents() const;
    // The handle of the top modal; a closed one when none is open.
    ModalHandle topModal() const;
    // Whether the modal holding content is shown (not covered by a later page).
    bool isModalShown(const QWidget *content) const;

    void addObserver(NavigatorObserver *observer);
    void removeObserver(NavigatorObserver *observer);

Q_SIGNALS:
    void stackChanged();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    using EntryPtr = std::shared_ptr<detail::NavEntry>;
    struct Removal {
        EntryPtr entry;
        QVariant result;
    };
    // A request that came while a go was building: run later, or dropped
    // (answering no result) when the navigator goes first.
    struct Deferred {
        std::function<void()> run;
        std::function<void()> drop;
    };

    int topPageIndex() const;
    QList<EntryPtr> pageEntries() const;
    EntryPtr makePageEntry(QWidget *page, RouteInfo route);
    void watch(const EntryPtr &entry, QWidget *widget);
    void onWatchedDestroyed(const std::weak_ptr<detail::NavEntry> &weak);
    void closeEntry(EntryPtr entry, const QVariant &result);
    // Takes entries from index to the top: modals answer nothing, pages pageResult.
    QList<Removal> takeFrom(int index, const QVariant &pageResult);
    void finish(const QList<Removal> &removals);
    void syncView(bool focusTop);
    // Escape: leaves a page's text field, else goes back as handleBack does.
    bool escapePressed();
    // Tells pages that came on top or were covered.
    void updateLifecycle();
    bool deferWhileBuilding(Deferred deferred);
    void runDeferred();
    EntryPtr makeModalEntry(QWidget *content, ModalOptions options);
    void insertModal(const EntryPtr &entry);

    QList<EntryPtr> m_entries;
    QStackedWidget *m_pages;
    QWidget *m_overlay;
    OverlayLayer *m_top;
    QList<NavigatorObserver *> m_observers;
    bool m_root;
    bool m_dying = false;
    int m_building = 0;
    QList<Deferred> m_deferred;
    QPointer<QWidget> m_lastTop;
    // The page's focus when a modal took it, given back when the last modal closes.
    QPointer<QWidget> m_focusBeforeModal;
    bool m_modalHadFocus = false;

    friend class ModalHandle;
};

// Completes once no modal is open on navigator, awaiting the top one's close
// each time (at most maxModalsAwaited in turn); false when the navigator went
// or modals kept coming. A dialog that comes by itself waits so for the one
// the user reads, instead of stacking on it. Main thread.
inline constexpr int maxModalsAwaited = 32;
QCoro::Task<bool> untilNoModalOpen(QPointer<Navigator> navigator);

// Shows a dialog over the root navigator; with no root navigator it shows
// nothing and answers no result.
ModalHandle openDialog(QWidget *dialog, ModalOptions options = {});
QCoro::Task<QVariant> showDialog(QWidget *dialog, ModalOptions options = {});

// Whether a page (or a widget inside it) is in the stack of the navigator that
// holds it; and whether it is on top there with no dialog over it, under the
// route name.
bool pageInStack(const QWidget *page);
bool pageIsCurrentRoute(const QWidget *page, const QString &routeName);

} // namespace zatra
