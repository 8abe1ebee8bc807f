#pragma once

#include <QString>

#include <optional>

class QObject;
class QWidget;

namespace zatra {

// What the home notice keeps in the home page while it exists.
struct HomeNoticeState {
    // The preference "hideHomeNotice" as the notice first read it; none before.
    std::optional<bool> hidden;
    // The notice is open.
    bool showing = false;
};

// How the home notice is offered.
struct HomeNoticeOffer {
    // Only a notice the user has not closed yet, whatever the page's
    // don't-show-again flag (a return that found the notice open).
    bool onlyIfNew = false;
};

// What the app reads of the home page when it returns to the foreground. The
// app attaches its lifecycle and tray handling to whichever page of the
// "home" route implements this; the page does not wire them itself.
class HomePageState {
public:
    virtual ~HomePageState() = default;

    // The page itself; the handlers stop once it is gone.
    virtual QWidget *homeWidget() = 0;
    // Still in its navigator's stack.
    virtual bool homeShown() const = 0;
    // On top of its navigator with no dialog over it, on the route named "home".
    virtual bool homeCurrent() const = 0;
    // Set while the home notice is open.
    virtual bool homeNoticeShowing() const = 0;
    // Where the home notice keeps its state.
    virtual HomeNoticeState &homeNotice() = 0;
    // Owns the 60-second host retry timer.
    virtual QObject *hostRetryOwner() = 0;
};

} // namespace zatra
