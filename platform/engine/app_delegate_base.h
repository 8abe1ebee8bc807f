#pragma once

#include "applinks/app_links.h"

#include <QObject>

namespace engine {

// The application's delegate: asked by the application loop about its life events.
class AppDelegateBase : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool applicationShouldTerminateAfterLastWindowClosed() { return true; }
    virtual bool applicationShouldHandleReopen(bool hasVisibleWindows) { return true; }
    virtual bool continueUserActivity(const platform::UserActivity &activity) { return false; }
};

} // namespace engine
