/*
 * Keeps one ordered list of entries, pages and modals mixed, and makes the widgets follow it: the
 * stacked widget shows the topmost page, the modal layer the modals above that page, and an
 * overlay layer stands over both. pop, replaceTop and setPages share an order: change m_entries,
 * sync the view, tell observers, emit stackChanged, finish what was removed, update the lifecycle.
 * Code called back on the way thus meets a consistent stack. Each entry carries the result its
 * opener awaits. Stack changes asked for while setPages builds pages wait in m_deferred.
 */
#include "ui/navigator.h"

#include "core/app/app_context.h"
#include "core/app/async.h"
#include "ui/page_base.h"
#include "ui/view_visibility.h"

#include <QAbstractButton>
#include <QApplication>
#include <QChildEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTextEdit>

#include <algorithm>

namespace zatra {

namespace detail {

// One place in the stack. It is shared, so a queued request can still refer to it, while a
// ModalHandle holds it weakly and can tell that it is gone. route has a meaning for pages, options
// for modals.
struct NavEntry {
    enum class Kind { Page, Modal };

    Kind kind = Kind::Page;
    // The page, or the modal's barrier.
    QPointer<QWidget> widget;
    // Set for a modal alone: the caller's widget, which sits inside the barrier.
    QPointer<QWidget> content;
    RouteInfo route;
    ModalOptions options;
    // Completed when the entry leaves the stack, with an empty QVariant where no result was given.
    engine::Completer<QVariant> result;
    // Cut before the navigator deletes the widget itself, so that onWatchedDestroyed hears of
    // outside deletions alone.
    QMetaObject::Connection destroyedConnection;
    // A page that has been on top before hears uncovered, not shown, when it is again.
    bool hasBeenShown = false;
    // A modal asked for during a go, not yet in the stack.
    bool pending = false;
};

} // namespace detail

namespace {

using detail::NavEntry;

// Margins kept free around a dialog, its least width, and the largest share of the height, in
// percent, that a sheet may take.
constexpr int dialogInsetX = 40;
constexpr int dialogInsetY = 24;
constexpr int dialogMinWidth = 280;
constexpr int sheetMaxShare = 90;

// A read-only field does not count, so Enter and Escape act there as on any other widget. Null
// gives false, which lets callers pass focusWidget() unchecked.
bool isTextEntry(const QWidget *widget)
{
    if (const auto *line = qobject_cast<const QLineEdit *>(widget)) return !line->isReadOnly();
    if (const auto *text = qobject_cast<const QTextEdit *>(widget)) return !text->isReadOnly();
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(widget)) return !plain->isReadOnly();
    return false;
}

// The keypad's Enter carries KeypadModifier, so that one is let through; Enter with Shift, Ctrl or
// Alt is left to others.
bool isEnterKey(const QKeyEvent *event)
{
    return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !(event->modifiers() & ~Qt::KeypadModifier);
}

// Enter on a focused button presses it, as Space does; QPushButton does so only in a QDialog.
bool pressFocusedButton(const QWidget *within)
{
    auto *button = qobject_cast<QAbstractButton *>(QApplication::focusWidget());
    // The focus may be in another layer: Navigator passes m_pages and a barrier its own content,
    // so neither presses the other's button.
    if (!button || !within->isAncestorOf(button) || !button->isEnabled()) return false;
    button->click();
    return true;
}

// Dims the pages and centres its modal's content; an outside tap goes to the modal.
class ModalBarrier : public QWidget {
public:
    ModalBarrier(ModalOptions options, QWidget *parent) : QWidget(parent), m_options(options)
    {
        setAttribute(Qt::WA_NoSystemBackground);
        // Lets the barrier hold the keyboard itself when its content has no stop for it.
        setFocusPolicy(Qt::StrongFocus);
    }

    // setParent hides a widget, so the content has to be shown again. The barrier may still be
    // hidden then; it is syncView that brings the modal into view.
    void setContent(QWidget *content)
    {
        m_content = content;
        content->setParent(this);
        watchTree(content);
        content->show();
        layoutContent();
    }

    QWidget *content() const { return m_content; }

    // Where the keyboard starts: the content's text field (a search), else its
    // default button, else its first stop, else the barrier itself.
    void focusContent()
    {
        QWidget *start = keyboardStart();
        (start ? start : this)->setFocus(Qt::OtherFocusReason);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Events are watched, not swallowed. A widget added later is followed from its ChildAdded
        // on. A layout request of the content itself is answered at once, while one from deeper
        // inside goes through contentChanged because the layouts in between have yet to run.
        if (event->type() == QEvent::ChildAdded) {
            if (auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child())) watchTree(child);
        } else if (event->type() == QEvent::LayoutRequest) {
            if (watched == m_content) layoutContent();
            else contentChanged(static_cast<QWidget *>(watched));
        }
        return QWidget::eventFilter(watched, event);
    }

    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        layoutContent();
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), m_options.barrierColor);
        // The shadow is drawn for content that asks for it through the property.
        if (!m_content || !m_content->property(cardShadowProperty).toBool()) return;
        // A soft shadow a little below the card.
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF card = QRectF(m_content->geometry()).translated(0, 6);
        // Seven boxes are laid over each other, from 14 outside the card down to 2. Their alpha
        // grows from 5 to 5 + 12 = 17 and adds up where they overlap, so the shadow darkens
        // towards the card. The corner radius grows with the spread to keep the curves parallel.
        for (int spread = 14; spread > 0; spread -= 2) {
            QPainterPath path;
            path.addRoundedRect(card.adjusted(-spread, -spread, spread, spread), 16 + spread, 16 + spread);
            painter.fillPath(path, QColor(0, 0, 0, 5 + (14 - spread)));
        }
    }

    // Enter that nothing inside took: the focused button, else the default one.
    void keyPressEvent(QKeyEvent *event) override
    {
        // The default button is tried when no focused button was pressed, so one Enter presses one
        // button. Other keys go to the base class and from there up to the parent widgets.
        if (isEnterKey(event) && m_content && (pressFocusedButton(m_content) || pressDefaultButton())) {
            event->accept();
            return;
        }
        QWidget::keyPressEvent(event);
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        // Press and release must both fall outside to close the modal: a drag that begins on the
        // content and ends beside it leaves it open. Accepting the event keeps it from reaching
        // the widgets behind.
        m_pressedOutside = isOutside(event->position().toPoint());
        event->accept();
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        event->accept();
        const bool outside = m_pressedOutside && isOutside(event->position().toPoint());
        m_pressedOutside = false;
        // The barrier is still needed after this call returns; it lives on because finish removes
        // it with deleteLater.
        if (outside && m_options.barrierDismissible && m_content) Navigator::closeModalOf(m_content);
    }

private:
    // Without content any point counts as outside; mouseReleaseEvent checks the content again
    // before it closes.
    bool isOutside(const QPoint &point) const { return !m_content || !m_content->geometry().contains(point); }

    bool pressDefaultButton()
    {
        // A text field's Enter is its own (a search picks, a form sends).
        if (isTextEntry(QApplication::focusWidget())) return false;
        // Takes the first default button that can be pressed and returns right after the click,
        // which may well have closed this modal.
        for (QPushButton *button : m_content->findChildren<QPushButton *>()) {
            if (!button->isDefault() || !button->isVisible() || !button->isEnabled()) continue;
            button->click();
            return true;
        }
        return false;
    }

    // One pass over the content: the first text field ends it at once, while the first default
    // button and the first tab stop are kept as fallbacks. A close button listed before a search
    // field thus loses to the field.
    QWidget *keyboardStart() const
    {
        if (!m_content) return nullptr;
        QWidget *first = nullptr;
        QWidget *byDefault = nullptr;
        for (QWidget *child : m_content->findChildren<QWidget *>()) {
            // isVisibleTo asks whether the child would show along with the content, so the answer
            // does not depend on the barrier being visible yet.
            if (!child->isVisibleTo(m_content) || !child->isEnabled() || !(child->focusPolicy() & Qt::TabFocus)) continue;
            if (isTextEntry(child)) return child;
            const auto *button = qobject_cast<QPushButton *>(child);
            if (button && button->isDefault() && !byDefault) byDefault = child;
            if (!first) first = child;
        }
        return byDefault ? byDefault : first;
    }

    // The content and all below it, now and as they come: the modal follows
    // a size change anywhere inside, not only its content's own layout.
    void watchTree(QWidget *widget)
    {
        // Qt keeps one registration for the same filter object, so a widget that is watched twice
        // still reports once.
        widget->installEventFilter(this);
        for (QWidget *child : widget->findChildren<QWidget *>()) child->installEventFilter(this);
    }

    // A widget without a layout (a scroll area, a view that places its
    // children itself) does not pass a new size inside it on: tell the
    // layouts above it, then place the content again once they have run.
    void contentChanged(QWidget *changed)
    {
        // Widgets that have a layout pass the change on themselves; the others are told by hand,
        // up to but not including the content.
        for (QWidget *above = changed->parentWidget(); above && above != m_content; above = above->parentWidget())
            if (!above->layout()) above->updateGeometry();
        // One queued pass serves all changes that come before it runs. The flag is cleared before
        // the layout, so a change caused by that layout can queue another pass. With this as
        // context, the call is dropped if the barrier is deleted first.
        if (m_relayoutQueued) return;
        m_relayoutQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_relayoutQueued = false;
                layoutContent();
            },
            Qt::QueuedConnection);
    }

    void layoutContent()
    {
        if (!m_content) return;
        if (m_options.placement == ModalPlacement::bottom) {
            layoutSheet();
            return;
        }
        // A window narrower than 80 or lower than 48 would give a negative limit without the max.
        const int maxWidth = std::max(0, width() - 2 * dialogInsetX);
        const int maxHeight = std::max(0, height() - 2 * dialogInsetY);
        // The content's maximum width is taken as the width it wants. In a window 1000 wide the
        // limit is 920: a maximum of 400 gives 400, one of 200 is raised to 280, and an unset one
        // fills the 920. In a window 300 wide the limit is 220; the inner min lowers the bound
        // from 280 to 220 as well, since std::clamp needs its low bound not above its high one.
        const int contentWidth = std::clamp(m_content->maximumWidth(), std::min(dialogMinWidth, maxWidth), maxWidth);
        // Wrapped text needs the height for exactly this width. Content that cannot tell, or
        // answers 0 or less, is measured by its size hint.
        int contentHeight = m_content->hasHeightForWidth() ? m_content->heightForWidth(contentWidth) : -1;
        if (contentHeight <= 0) contentHeight = m_content->sizeHint().height();
        // The minimum height gives way when the window is too low for it, again to keep the bounds
        // of the clamp in order.
        contentHeight = std::clamp(contentHeight, std::min(m_content->minimumHeight(), maxHeight), maxHeight);
        place({(width() - contentWidth) / 2, (height() - contentHeight) / 2, contentWidth, contentHeight});
    }

    // Full width from the bottom edge, at most sheetMaxShare of the height.
    void layoutSheet()
    {
        // A window 800 high leaves a sheet at most 720.
        const int maxHeight = height() * sheetMaxShare / 100;
        int contentHeight = m_content->hasHeightForWidth() ? m_content->heightForWidth(width()) : -1;
        if (contentHeight <= 0) contentHeight = m_content->sizeHint().height();
        contentHeight = std::clamp(contentHeight, std::min(m_content->minimumHeight(), maxHeight), maxHeight);
        // The top edge moves with the height, so the sheet stays on the bottom edge while its
        // content grows or shrinks.
        place({0, height() - contentHeight, width(), contentHeight});
    }

    // The barrier paints the card's shadow: repaint only when the card moved.
    void place(const QRect &geometry)
    {
        if (m_content->geometry() == geometry) return;
        m_content->setGeometry(geometry);
        update();
    }

    ModalOptions m_options;
    QPointer<QWidget> m_content;
    bool m_pressedOutside = false;
    bool m_relayoutQueued = false;
};

// Null for a null widget and for one that is not a PageBase; such pages get no lifecycle calls.
PageBase *pageBaseOf(QWidget *widget) { return qobject_cast<PageBase *>(widget); }

// Hands a deferred push's result to the task its caller already holds.
QCoro::Task<> forwardResult(QCoro::Task<QVariant> task, engine::Completer<QVariant> to)
{
    const QVariant result = co_await std::move(task);
    to.complete(result);
}

// Pages stay when they are the same: an ancestor by its matched path (it reads
// nothing of the leaf's query), the top page also by its location and extra.
bool samePage(const RouteInfo &old, bool oldIsTop, const RouteInfo &next, bool nextIsTop)
{
    // When the stack A, B becomes A alone, A was not on top before, so its path decides and it is
    // kept even if its query differs. When A, B becomes A, B with another extra, B is on top in
    // both and is built anew.
    if (old.matchedPath != next.matchedPath) return false;
    if (!oldIsTop || !nextIsTop) return true;
    return old.location == next.location && old.extra == next.extra;
}

// Starts at the parent, so a barrier is not its own answer, and stops at the innermost one.
// ModalBarrier has no Q_OBJECT, hence the dynamic_cast.
ModalBarrier *barrierOf(const QWidget *widget)
{
    for (QWidget *parent = widget ? widget->parentWidget() : nullptr; parent; parent = parent->parentWidget())
        if (auto *barrier = dynamic_cast<ModalBarrier *>(parent)) return barrier;
    return nullptr;
}

Navigator *navigatorOfBarrier(const ModalBarrier *barrier)
{
    for (QWidget *parent = barrier->parentWidget(); parent; parent = parent->parentWidget())
        if (auto *navigator = qobject_cast<Navigator *>(parent)) return navigator;
    return nullptr;
}

} // namespace

// An empty handle stands for a modal that was not opened. Its result is complete from the start,
// so awaiting it does not hang.
ModalHandle::ModalHandle() { m_result.complete(QVariant()); }

// Keeps the entry weakly but holds the result itself, so a caller can await it after the entry has
// left the stack.
ModalHandle::ModalHandle(Navigator *navigator, const std::shared_ptr<detail::NavEntry> &entry)
    : m_navigator(navigator), m_entry(entry), m_result(entry->result)
{}

// False also for a modal that still waits for the end of a build, because it is not in the stack
// yet.
bool ModalHandle::isOpen() const
{
    const auto entry = m_entry.lock();
    return entry && m_navigator && m_navigator->m_entries.contains(entry);
}

// Closing a second time does nothing, and a modal that still waits can be closed before it shows;
// closeEntry tells these cases apart.
void ModalHandle::close(const QVariant &result) const
{
    const auto entry = m_entry.lock();
    if (entry && m_navigator) m_navigator->closeEntry(entry, result);
}

QWidget *ModalHandle::content() const
{
    const auto entry = m_entry.lock();
    return entry ? entry->content.data() : nullptr;
}

Navigator::Navigator(QWidget *parent, bool root)
    : QWidget(parent), m_pages(new QStackedWidget(this)), m_overlay(new QWidget(this)), m_top(new OverlayLayer(
                                                                                            {m_pages, m_overlay},
                                                                                            [this] {
                                                                                                // Overlays take part in stacking and focus, so the
                                                                                                // view is synced when the layer reports a change,
                                                                                                // unless the navigator is being destroyed.
                                                                                                if (!m_dying) syncView(true);
                                                                                            },
                                                                                            this)),
      m_root(root)
{
    setObjectName(root ? QStringLiteral("RootNavigator") : QStringLiteral("Navigator"));
    setFocusPolicy(Qt::ClickFocus);
    m_overlay->setObjectName(QStringLiteral("ModalLayer"));
    m_overlay->setAttribute(Qt::WA_NoSystemBackground);
    // Hidden while it has no modal to show: it covers the whole navigator and would take the
    // clicks meant for the pages.
    m_overlay->hide();
    if (root) {
        // root() reads this, and of() falls back on it for widgets outside any navigator.
        AppConfig::navigatorKey().navigator = this;
        // Escape goes back from anywhere in the window.
        auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        // A window shortcut fires wherever the focus is in the window, also outside this
        // navigator's own children.
        escape->setContext(Qt::WindowShortcut);
        connect(escape, &QShortcut::activated, this, &Navigator::escapePressed);
    }
}

Navigator::~Navigator()
{
    // Set before anything else, because the steps below run callers' code, and methods that change
    // the stack turn back when they see it.
    m_dying = true;
    if (AppConfig::navigatorKey().navigator == this) AppConfig::navigatorKey().navigator = nullptr;
    // Requests still waiting are dropped rather than run, which lets a waiting push delete its
    // page and answer its caller.
    for (const Deferred &deferred : std::exchange(m_deferred, {})) deferred.drop();
    const QList<EntryPtr> entries = std::exchange(m_entries, {});
    // From the top down. Each entry is cut from its widget's destroyed signal, told that it was
    // removed and answered with an empty result, so no awaiting task is left hanging.
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        QObject::disconnect((*it)->destroyedConnection);
        if (PageBase *page = pageBaseOf((*it)->kind == NavEntry::Kind::Page ? (*it)->widget : (*it)->content)) page->removed();
        (*it)->result.complete(QVariant());
    }
    // The widgets go while this is still a whole navigator, so whatever they
    // call on their way out meets the dying guard, not a half-destroyed object.
    delete std::exchange(m_top, nullptr);
    delete std::exchange(m_overlay, nullptr);
    delete std::exchange(m_pages, nullptr);
}

Navigator *Navigator::root() { return qobject_cast<Navigator *>(AppConfig::navigatorKey().navigator.data()); }

// Looks from the context itself upwards, so a nested navigator wins over the root one. A null
// context, or one outside any navigator, gives the root navigator, which may be null.
Navigator *Navigator::of(const QWidget *context)
{
    for (const QWidget *widget = context; widget; widget = widget->parentWidget())
        if (auto *navigator = qobject_cast<Navigator *>(const_cast<QWidget *>(widget))) return navigator;
    return root();
}

QCoro::Task<QVariant> Navigator::noResult() { co_return QVariant(); }

// Splits the stack: modals above this index are shown, those below it are covered by the page.
// Without a page it is -1, so that all modals count as shown.
int Navigator::topPageIndex() const
{
    for (int i = int(m_entries.size()) - 1; i >= 0; --i)
        if (m_entries.at(i)->kind == NavEntry::Kind::Page) return i;
    return -1;
}

QList<Navigator::EntryPtr> Navigator::pageEntries() const
{
    QList<EntryPtr> pages;
    for (const auto &entry : m_entries)
        if (entry->kind == NavEntry::Kind::Page) pages.append(entry);
    return pages;
}

// Puts the page into the stacked widget, which becomes its parent, but leaves m_entries alone: the
// caller decides where the entry goes.
Navigator::EntryPtr Navigator::makePageEntry(QWidget *page, RouteInfo route)
{
    auto entry = std::make_shared<NavEntry>();
    entry->kind = NavEntry::Kind::Page;
    entry->widget = page;
    entry->route = std::move(route);
    m_pages->addWidget(page);
    watch(entry, page);
    return entry;
}

// The connection holds the entry weakly and so does not keep it alive. Pages are watched
// themselves; for a modal it is the content, not the barrier.
void Navigator::watch(const EntryPtr &entry, QWidget *widget)
{
    // A widget deleted from outside leaves the stack with no result.
    entry->destroyedConnection =
        connect(widget, &QObject::destroyed, this, [this, weak = std::weak_ptr<NavEntry>(entry)] { onWatchedDestroyed(weak); });
}

// Comes from QObject's destructor, when the page's own part is already gone; that is why the page
// gets no removed() call here, unlike in finish.
void Navigator::onWatchedDestroyed(const std::weak_ptr<detail::NavEntry> &weak)
{
    if (m_dying) return;
    const auto entry = weak.lock();
    if (!entry || !m_entries.contains(entry)) return;
    m_entries.removeOne(entry);
    // The content is gone but its barrier still stands and would go on dimming the pages.
    if (entry->kind == NavEntry::Kind::Modal && entry->widget) entry->widget->deleteLater();
    syncView(true);
    if (entry->kind == NavEntry::Kind::Page)
        for (auto *observer : m_observers) observer->didRemove(entry->route);
    entry->result.complete(QVariant());
    Q_EMIT stackChanged();
    updateLifecycle();
}

// True means the request is queued and the caller must stop there. A queued request meets one of
// its two functions: run from runDeferred, or drop when the navigator is destroyed first.
bool Navigator::deferWhileBuilding(Deferred deferred)
{
    if (m_building == 0) return false;
    m_deferred.append(std::move(deferred));
    return true;
}

// A request leaves the queue before it runs. This matters when it is itself a setPages, whose own
// runDeferred works through the rest: nothing is run twice.
void Navigator::runDeferred()
{
    // Each request may build again and defer more; those join the end of the line.
    while (m_building == 0 && !m_dying && !m_deferred.isEmpty()) m_deferred.takeFirst().run();
}

// Takes over the page in all cases and deletes it when the navigator is being destroyed. The
// returned task completes when the page leaves the stack.
QCoro::Task<QVariant> Navigator::push(QWidget *page, RouteInfo route)
{
    if (m_building > 0 && !m_dying && page) {
        engine::Completer<QVariant> later;
        // The page may be deleted while the request waits; the caller then gets an empty result
        // instead of a push of a dangling pointer.
        QPointer<QWidget> guarded(page);
        deferWhileBuilding({[this, guarded, route, later]() mutable {
                                if (guarded) detach(forwardResult(push(guarded, route), later));
                                else later.complete(QVariant());
                            },
                            [guarded, later]() mutable {
                                // No parent has taken the page over yet, so dropping the request
                                // has to delete it.
                                delete guarded.data();
                                later.complete(QVariant());
                            }});
        return later.future();
    }
    if (m_dying || !page) {
        delete page;
        return noResult();
    }
    // Read before the new entry goes in, since observers are told which route was on top until
    // now.
    const auto previous = currentRoute();
    const auto entry = makePageEntry(page, std::move(route));
    m_entries.append(entry);
    syncView(true);
    for (auto *observer : m_observers) observer->didPush(entry->route, previous);
    Q_EMIT stackChanged();
    updateLifecycle();
    // entry is held here, so this works even if an observer or a slot has popped the page again in
    // the meantime.
    return entry->result.future();
}

// Takes away the top page with the modals above it and puts the new page in their place; on an
// empty stack it just adds the page. Whoever awaited the old page gets an empty result.
void Navigator::replaceTop(QWidget *page, RouteInfo route)
{
    QPointer<QWidget> guarded(page);
    if (page && !m_dying
        && deferWhileBuilding({[this, guarded, route] {
                                   if (guarded) replaceTop(guarded, route);
                               },
                               [guarded] { delete guarded.data(); }}))
        return;
    if (m_dying || !page) {
        delete page;
        return;
    }
    const int top = topPageIndex();
    const auto old = currentRoute();
    const QList<Removal> removed = top >= 0 ? takeFrom(top, QVariant()) : QList<Removal>{};
    const auto entry = makePageEntry(page, std::move(route));
    m_entries.append(entry);
    syncView(true);
    for (auto *observer : m_observers) observer->didReplace(entry->route, old);
    Q_EMIT stackChanged();
    // The new page is already in view, so removing the old one leaves no gap.
    finish(removed);
    updateLifecycle();
}

// Brings the pages to the plan and keeps the longest matching front: with pages A, B, C and a plan
// of A, B, D, the first two stay, D is built and C goes. Unless the plan matches the stack
// completely, the open modals go as well.
void Navigator::setPages(QList<PagePlan> plans)
{
    if (m_dying || deferWhileBuilding({[this, plans] { setPages(plans); }, [] {}})) return;
    const QList<EntryPtr> current = pageEntries();
    qsizetype kept = 0;
    while (kept < current.size() && kept < plans.size()
           && samePage(current.at(kept)->route, kept + 1 == current.size(), plans.at(kept).route, kept + 1 == plans.size()))
        ++kept;
    // A kept page may have been matched by path alone, so its stored location and extra are
    // brought up to date.
    for (qsizetype i = 0; i < kept; ++i) current.at(i)->route = plans.at(i).route;
    // Nothing to build and nothing to remove: the modals stay open and no one is notified.
    if (kept == current.size() && kept == plans.size()) return;

    // Build the new pages before the stack changes, so a page made here sees the
    // old stack whole; what a builder asks of the navigator waits for the end.
    QList<QWidget *> built;
    // While this is above zero, requests from the builders are queued. They would otherwise change
    // m_entries between the comparison above and the replacement below.
    ++m_building;
    for (qsizetype i = kept; i < plans.size(); ++i) built.append(plans.at(i).build ? plans.at(i).build() : nullptr);
    --m_building;

    const QList<EntryPtr> stays(current.begin(), current.begin() + kept);
    QList<Removal> removed;
    // Collected from the top down, in the same order as takeFrom. stays holds pages alone, so
    // modals at any depth end up in the list.
    for (auto it = m_entries.crbegin(); it != m_entries.crend(); ++it)
        if (!stays.contains(*it)) removed.append({*it, QVariant()});
    QList<EntryPtr> next = stays;
    for (qsizetype i = 0; i < built.size(); ++i) {
        // A plan without a builder, or one whose builder gave null, is left out. The null keeps
        // its place in built so that the index still finds the right plan.
        if (!built.at(i)) continue;
        next.append(makePageEntry(built.at(i), plans.at(kept + i).route));
    }
    // Replaced in one go, after all building is done.
    m_entries = next;
    syncView(true);
    for (const Removal &removal : removed)
        if (removal.entry->kind == NavEntry::Kind::Page)
            for (auto *observer : m_observers) observer->didRemove(removal.entry->route);
    // Observers hear the removals first, then the new pages from the bottom up, each with the
    // route beneath it; the first one gets the last kept page, or none.
    std::optional<RouteInfo> previous = kept > 0 ? std::optional<RouteInfo>(next.at(kept - 1)->route) : std::nullopt;
    for (qsizetype i = kept; i < next.size(); ++i) {
        for (auto *observer : m_observers) observer->didPush(next.at(i)->route, previous);
        previous = next.at(i)->route;
    }
    Q_EMIT stackChanged();
    finish(removed);
    updateLifecycle();
    // Last, so that what the builders asked for meets the finished stack.
    runDeferred();
}

// Modals do not count: one page with two modals over it cannot be popped.
bool Navigator::canPop() const
{
    // Every back button asks at each change of the stack: no copy of it, and done at the second page.
    int pages = 0;
    for (const auto &entry : m_entries)
        if (entry->kind == NavEntry::Kind::Page && ++pages > 1) return true;
    return false;
}

// Removes the top page and the modals above it. The result goes to the page's awaiter; the modals'
// awaiters get an empty one. The last page is not popped.
bool Navigator::pop(const QVariant &result)
{
    if (m_dying) return false;
    // True here means the request was taken into the queue; whether there is a page to pop is
    // checked when it runs.
    if (deferWhileBuilding({[this, result] { pop(result); }, [] {}})) return true;
    if (!canPop()) return false;
    const int top = topPageIndex();
    const RouteInfo popped = m_entries.at(top)->route;
    const QList<Removal> removed = takeFrom(top, result);
    syncView(true);
    // Read after the removal, so this is the page that came into view.
    for (auto *observer : m_observers) observer->didPop(popped, currentRoute());
    Q_EMIT stackChanged();
    finish(removed);
    updateLifecycle();
    return true;
}

// For a page that closes itself: if another page has come on top since, nothing happens, rather
// than that other page being popped.
bool Navigator::popPage(const QWidget *page, const QVariant &result) { return page && topPage() == page && pop(result); }

// Stops at the first page that matches, which may be the current one, or at the last page when
// none does. Each page goes by its own pop, with its own notifications.
void Navigator::popUntil(const std::function<bool(const RouteInfo &)> &predicate)
{
    if (m_dying || deferWhileBuilding({[this, predicate] { popUntil(predicate); }, [] {}})) return;
    while (canPop()) {
        const auto route = currentRoute();
        if (route && predicate(*route)) return;
        pop();
    }
}

// Cuts the stack down to index entries and lists the removed ones from the top down. It notifies
// no one: the caller syncs the view first and then passes the list to finish.
QList<Navigator::Removal> Navigator::takeFrom(int index, const QVariant &pageResult)
{
    QList<Removal> removed;
    while (m_entries.size() > index) {
        const EntryPtr entry = m_entries.takeLast();
        removed.append({entry, entry->kind == NavEntry::Kind::Page ? pageResult : QVariant()});
    }
    return removed;
}

void Navigator::finish(const QList<Removal> &removals)
{
    // The stack is already consistent: answer each entry, then let its widget go.
    for (const Removal &removal : removals) {
        const EntryPtr &entry = removal.entry;
        QObject::disconnect(entry->destroyedConnection);
        // The page is about to go, so updateLifecycle must not tell it that it was covered.
        if (entry->widget == m_lastTop) m_lastTop = nullptr;
        if (PageBase *page = pageBaseOf(entry->kind == NavEntry::Kind::Page ? entry->widget : entry->content)) page->removed();
        // This can resume the caller that awaited the entry, so it comes after removed() and after
        // the stack was changed.
        entry->result.complete(removal.result);
        if (QWidget *widget = entry->widget) {
            if (entry->kind == NavEntry::Kind::Page) m_pages->removeWidget(widget);
            widget->hide();
            // Deferred because this may run inside an event handler of that very widget, such as a
            // click on its own back button.
            widget->deleteLater();
        }
    }
}

void Navigator::closeEntry(EntryPtr entry, const QVariant &result)
{
    if (m_dying || !entry) return;
    if (entry->pending) {
        // Closed before the go that held it back ended: it never shows.
        entry->pending = false;
        entry->result.complete(result);
        if (entry->widget) entry->widget->deleteLater();
        return;
    }
    if (!m_entries.contains(entry)) return;
    if (entry->kind == NavEntry::Kind::Page) {
        // A page is closed this way while it is on top; deeper ones stay where they are.
        if (topPage() == entry->widget) pop(result);
        return;
    }
    // A modal may leave from any depth without disturbing the rest. The top page stays the same,
    // so no lifecycle update is needed.
    m_entries.removeOne(entry);
    syncView(true);
    Q_EMIT stackChanged();
    finish({{entry, result}});
}

// Wraps the content in a barrier, which becomes its parent and deletes it in the end. The entry is
// neither in the stack nor watched until insertModal.
Navigator::EntryPtr Navigator::makeModalEntry(QWidget *content, ModalOptions options)
{
    auto entry = std::make_shared<NavEntry>();
    entry->kind = NavEntry::Kind::Modal;
    entry->options = options;
    auto *barrier = new ModalBarrier(options, m_overlay);
    barrier->setObjectName(QStringLiteral("ModalBarrier"));
    barrier->setGeometry(m_overlay->rect());
    // Stays hidden until syncView shows it, so a modal that waits for the end of a build is not
    // seen early.
    barrier->hide();
    barrier->setContent(content);
    entry->widget = barrier;
    entry->content = content;
    return entry;
}

void Navigator::insertModal(const EntryPtr &entry)
{
    entry->pending = false;
    watch(entry, entry->content);
    m_entries.append(entry);
    syncView(true);
    Q_EMIT stackChanged();
    // Content that is a PageBase hears shown here and not from updateLifecycle, which follows
    // pages alone.
    if (PageBase *page = pageBaseOf(entry->content)) page->shown();
}

// Takes over the content in all cases. The handle is valid at once, even when the modal has to
// wait, so the caller can await or close it before it shows.
ModalHandle Navigator::openModal(QWidget *content, ModalOptions options)
{
    if (m_dying || !content) {
        delete content;
        return {};
    }
    const EntryPtr entry = makeModalEntry(content, options);
    if (m_building > 0) {
        entry->pending = true;
        deferWhileBuilding({[this, entry] {
                                // Closed while it waited: closeEntry has already given the result
                                // and scheduled the barrier for deletion.
                                if (!entry->pending) return;
                                if (entry->content) {
                                    insertModal(entry);
                                    return;
                                }
                                // Deleted from outside while it waited.
                                entry->pending = false;
                                if (entry->widget) entry->widget->deleteLater();
                                entry->result.complete(QVariant());
                            },
                            [entry] {
                                // The barrier is a child of the modal layer and goes with it, so
                                // only the result is left to settle.
                                entry->pending = false;
                                entry->result.complete(QVariant());
                            }});
        return ModalHandle(this, entry);
    }
    insertModal(entry);
    return ModalHandle(this, entry);
}

QCoro::Task<QVariant> Navigator::showModal(QWidget *content, ModalOptions options) { return openModal(content, options).result(); }

// content can be any widget inside the modal, since the search goes up to the nearest barrier.
// False when there is none, and also when the modal has already left the stack and its widgets
// merely wait for deletion.
bool Navigator::closeModalOf(const QWidget *content, const QVariant &result)
{
    ModalBarrier *barrier = barrierOf(content);
    Navigator *navigator = barrier ? navigatorOfBarrier(barrier) : nullptr;
    if (!navigator || navigator->m_dying) return false;
    for (const EntryPtr &entry : navigator->m_entries) {
        if (entry->kind == NavEntry::Kind::Modal && entry->widget == barrier) {
            // A copy: closing takes the entry out of the list this loop reads.
            navigator->closeEntry(EntryPtr(entry), result);
            return true;
        }
    }
    return false;
}

// Overlays are no stack entries: they have no result here and are not held back during a build.
void Navigator::insertOverlay(QWidget *content, OverlayOptions options)
{
    if (m_dying || !content) {
        delete content;
        return;
    }
    m_top->insert(content, std::move(options));
}

bool Navigator::removeOverlayOf(const QWidget *content)
{
    OverlayLayer *layer = OverlayLayer::holding(content);
    return layer && layer->remove(content);
}

// m_top is null while the destructor deletes the layer, and it may be asked for its contents just
// then.
QList<QWidget *> Navigator::overlayContents() const { return m_top ? m_top->contents() : QList<QWidget *>{}; }

// Asks the overlays, then the top entry. The result tells whether the press was used up: a modal
// that may not be closed still answers true, so that nothing beneath it reacts, while the last
// page gives false and leaves the decision to the caller.
bool Navigator::handleBack()
{
    if (m_dying) return false;
    if (m_top->back()) return true;
    if (m_entries.isEmpty()) return false;
    const EntryPtr top = m_entries.last();
    if (top->kind == NavEntry::Kind::Modal) {
        // Read at each press, so content can start or stop refusing while it is open.
        const bool refuses = top->content && top->content->property(refusesBackProperty).toBool();
        if (top->options.allowBack && !refuses) closeEntry(top, QVariant());
        return true;
    }
    return pop();
}

int Navigator::pageCount() const { return int(pageEntries().size()); }

// Counts modals covered by a page as well as those in view.
int Navigator::modalCount() const { return int(m_entries.size()) - pageCount(); }

QList<RouteInfo> Navigator::pageRoutes() const
{
    QList<RouteInfo> routes;
    for (const auto &entry : pageEntries()) routes.append(entry->route);
    return routes;
}

std::optional<RouteInfo> Navigator::currentRoute() const
{
    const int top = topPageIndex();
    return top >= 0 ? std::optional<RouteInfo>(m_entries.at(top)->route) : std::nullopt;
}

QWidget *Navigator::topPage() const
{
    const int top = topPageIndex();
    return top >= 0 ? m_entries.at(top)->widget.data() : nullptr;
}

QList<QWidget *> Navigator::pages() const
{
    QList<QWidget *> widgets;
    for (const auto &entry : pageEntries()) widgets.append(entry->widget);
    return widgets;
}

// Climbs from the context to the first widget that is a page of this navigator, so a widget deep
// in a nested navigator still finds the outer page. Null for a widget inside a modal of this
// navigator, since the modal layer lies beside the pages.
QWidget *Navigator::pageHolding(const QWidget *context) const
{
    const QList<QWidget *> stack = pages();
    for (QWidget *widget = const_cast<QWidget *>(context); widget; widget = widget->parentWidget())
        if (stack.contains(widget)) return widget;
    return nullptr;
}

QList<QWidget *> Navigator::modalContents() const
{
    QList<QWidget *> contents;
    for (const auto &entry : m_entries)
        if (entry->kind == NavEntry::Kind::Modal) contents.append(entry->content);
    return contents;
}

// The highest modal in the stack, even if a page covers it.
ModalHandle Navigator::topModal() const
{
    for (auto it = m_entries.crbegin(); it != m_entries.crend(); ++it)
        if ((*it)->kind == NavEntry::Kind::Modal) return ModalHandle(const_cast<Navigator *>(this), *it);
    return {};
}

bool Navigator::isModalShown(const QWidget *content) const
{
    const int top = topPageIndex();
    for (int i = 0; i < m_entries.size(); ++i)
        if (m_entries.at(i)->kind == NavEntry::Kind::Modal && m_entries.at(i)->content == content) return i > top;
    return false;
}

// Observers are kept as plain pointers and not owned: one must be removed before it is deleted.
// Adding one twice has no effect.
void Navigator::addObserver(NavigatorObserver *observer)
{
    if (observer && !m_observers.contains(observer)) m_observers.append(observer);
}

void Navigator::removeObserver(NavigatorObserver *observer) { m_observers.removeAll(observer); }

// Compares the top page with the one told last, so calls without a change do nothing. Pushing B
// over A tells A covered and B shown; popping B then tells A uncovered, while B hears removed from
// finish.
void Navigator::updateLifecycle()
{
    const int top = topPageIndex();
    const EntryPtr entry = top >= 0 ? m_entries.at(top) : nullptr;
    QWidget *widget = entry ? entry->widget.data() : nullptr;
    if (widget == m_lastTop) return;
    if (PageBase *old = pageBaseOf(m_lastTop)) old->covered();
    // Stored before the new page is told, because that page may change the stack from within the
    // call and lead back here.
    m_lastTop = widget;
    if (!entry) return;
    PageBase *page = pageBaseOf(widget);
    const bool again = std::exchange(entry->hasBeenShown, true);
    if (page) again ? page->uncovered() : page->shown();
}

// Works out what is shown from m_entries alone, so it can be called again at any time. Stacking
// comes first and focus after it, since a hidden widget cannot take the keyboard.
void Navigator::syncView(bool focusTop)
{
    const int top = topPageIndex();
    if (top >= 0 && m_entries.at(top)->widget) m_pages->setCurrentWidget(m_entries.at(top)->widget);
    // A modal below the top page is covered by it; the others stand in order over the pages.
    QWidget *topModal = nullptr;
    for (int i = 0; i < m_entries.size(); ++i) {
        const EntryPtr &entry = m_entries.at(i);
        if (entry->kind != NavEntry::Kind::Modal || !entry->widget) continue;
        const bool shown = i > top;
        entry->widget->setGeometry(m_overlay->rect());
        entry->widget->setVisible(shown);
        if (shown) {
            // Going from the bottom up and raising each one leaves the last modal on top.
            entry->widget->raise();
            topModal = entry->widget;
        }
    }
    m_overlay->setVisible(topModal != nullptr);
    if (topModal) m_overlay->raise();
    // Above every modal, also one opened after it.
    if (m_top && !m_top->isEmpty()) m_top->raise();
    // Comes once the stacking is final, because what covers what has to be read from the new
    // order.
    ViewVisibility::instance().coverChanged();
    if (!focusTop) return;
    QWidget *focus = QApplication::focusWidget();
    if (m_top && !m_top->isEmpty()) {
        // Focus already inside the topmost layer is left alone, so a sync does not pull the user
        // out of a field.
        if (!focus || !m_top->isAncestorOf(focus)) m_top->setFocus(Qt::OtherFocusReason);
    } else if (topModal) {
        // Remembered when the first modal takes over. With a second modal over the first, the flag
        // is already set and the page's field is not overwritten.
        if (!m_modalHadFocus && focus && m_pages->isAncestorOf(focus)) m_focusBeforeModal = focus;
        m_modalHadFocus = true;
        // The cast holds because the widget of a modal entry is the barrier made in
        // makeModalEntry.
        if (!focus || !topModal->isAncestorOf(focus)) static_cast<ModalBarrier *>(topModal)->focusContent();
    } else {
        // After a modal the keyboard goes back where it was, never to the stop
        // Qt moved it to when the modal hid (the back button).
        const bool afterModal = std::exchange(m_modalHadFocus, false);
        // Both the flag and the widget are cleared in the same step, so a later sync without a
        // modal does not move the focus back again.
        QWidget *before = std::exchange(m_focusBeforeModal, nullptr);
        QWidget *page = m_pages->currentWidget();
        // The old widget gets the keyboard if it is still visible and on the page now in view.
        // Otherwise the navigator takes it, so that keys still arrive here. Without a modal
        // before, focus that already lies on a page stays.
        if (afterModal && before && before->isVisible() && page && page->isAncestorOf(before)) before->setFocus(Qt::OtherFocusReason);
        else if (afterModal || !focus || !isAncestorOf(focus) || m_overlay->isAncestorOf(focus) || m_top->isAncestorOf(focus))
            setFocus(Qt::OtherFocusReason);
    }
}

void Navigator::keyPressEvent(QKeyEvent *event)
{
    // escapePressed gives false when there is nothing to go back to; the key then passes on to the
    // parent.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && escapePressed()) {
        event->accept();
        return;
    }
    if (isEnterKey(event) && pressFocusedButton(m_pages)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool Navigator::escapePressed()
{
    // In a page's text field Escape leaves the field and keeps what was typed; the next one goes back.
    QWidget *focus = QApplication::focusWidget();
    // This concerns fields on pages alone: in a modal's field Escape goes straight to handleBack.
    if (isTextEntry(focus) && m_pages->isAncestorOf(focus)) {
        // The page takes the focus instead of nothing, so that further keys still travel up from
        // it to this navigator.
        if (QWidget *page = m_pages->currentWidget()) page->setFocus(Qt::ShortcutFocusReason);
        else focus->clearFocus();
        return true;
    }
    return handleBack();
}

void Navigator::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_pages->setGeometry(rect());
    m_overlay->setGeometry(rect());
    m_top->setGeometry(rect());
    // Covered barriers are sized too and fit when they come back into view. Direct children are
    // enough, as each barrier places its own content.
    for (QWidget *child : m_overlay->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) child->setGeometry(m_overlay->rect());
}

// Waits for the top modal again and again until none is left. The pointer is guarded because the
// navigator may be destroyed during a wait; the result is then false. The limit keeps modals that
// go on opening new ones from holding the caller without end.
QCoro::Task<bool> untilNoModalOpen(QPointer<Navigator> navigator)
{
    for (int awaited = 0; navigator && navigator->modalCount() > 0; ++awaited) {
        if (awaited == maxModalsAwaited) co_return false;
        // A closed modal has left the stack before its result completes.
        const ModalHandle top = navigator->topModal();
        co_await top.result();
    }
    co_return bool(navigator);
}

// Takes over the dialog in both cases: without a root navigator it is deleted, and the empty
// handle has its result complete already.
ModalHandle openDialog(QWidget *dialog, ModalOptions options)
{
    if (Navigator *navigator = Navigator::root()) return navigator->openModal(dialog, options);
    delete dialog;
    return {};
}

QCoro::Task<QVariant> showDialog(QWidget *dialog, ModalOptions options) { return openDialog(dialog, options).result(); }

// A popped page can live on for a moment until its deferred deletion; for such a page this is
// already false.
bool pageInStack(const QWidget *page)
{
    const Navigator *navigator = page ? Navigator::of(page) : nullptr;
    return navigator && navigator->pageHolding(page);
}

// True when the page is on top of its own navigator, carries this route name and has no modal over
// it. Modals below the page are covered and do not count.
bool pageIsCurrentRoute(const QWidget *page, const QString &routeName)
{
    const Navigator *navigator = page ? Navigator::of(page) : nullptr;
    if (!navigator || navigator->topPage() != page) return false;
    const QList<QWidget *> modals = navigator->modalContents();
    if (std::any_of(modals.begin(), modals.end(), [navigator](QWidget *modal) { return navigator->isModalShown(modal); })) return false;
    const std::optional<RouteInfo> route = navigator->currentRoute();
    return route && route->name == routeName;
}

} // namespace zatra
