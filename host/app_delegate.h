#pragma once

#include "engine/app_delegate_base.h"

class AppDelegate : public engine::AppDelegateBase {
    Q_OBJECT
public:
    using engine::AppDelegateBase::AppDelegateBase;

    // Closing the window leaves the program running; the tray brings it back.
    bool applicationShouldTerminateAfterLastWindowClosed() override { return false; }
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override;
    bool continueUserActivity(const platform::UserActivity &activity) override;

    static bool showAllWindows(bool hasVisibleWindows);
    static bool forwardUserActivityLink(const platform::UserActivity &activity);
};
