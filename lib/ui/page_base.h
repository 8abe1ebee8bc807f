#pragma once

#include "ui/view_services.h"

#include <QWidget>

namespace zatra {

class LocaleService;

// The base of every page, dialog and sheet. It watches services and rebuilds
// at most once per event-loop turn, however many of them notify, and it hears
// the navigator's lifecycle calls. What the user or a running timer owns (typed
// text, focus, scroll position, animations, timers) lives in members the
// rebuild updates in place, never in widgets the rebuild replaces.
// Main thread only.
class PageBase : public QWidget {
    Q_OBJECT
public:
    explicit PageBase(QWidget *parent = nullptr);

    // Rebuilds after every "changed()" of service; a service without that signal is ignored.
    void watch(QObject *service);
    // The view-tree service of this page (the root's until the page is placed), watched.
    template<typename Service>
    Service *watchService()
    {
        Service *service = viewService<Service>(this);
        watch(service);
        return service;
    }
    // The locale service of this page's view tree, else the app's.
    LocaleService &locale() const;
    // The same, watched.
    LocaleService &watchLocale();

    // Rebuilds now and drops a pending request; a subclass calls it once its members stand.
    void rebuildNow();

    // Lifecycle, called by the navigator: on top for the first time, covered by
    // a later page, on top again, and out of the stack for good.
    virtual void shown() {}
    virtual void covered() {}
    virtual void uncovered() {}
    virtual void removed() {}

public Q_SLOTS:
    // One rebuild on the next turn; asks within one turn give one rebuild.
    // While the app's window cannot be seen the rebuild waits for its return.
    void requestRebuild();

protected:
    // Updates every text and value the page shows from the services it watches.
    virtual void rebuild() = 0;

private:
    bool m_rebuildPending = false;
};

} // namespace zatra
