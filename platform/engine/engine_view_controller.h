#pragma once

#include "engine/frame_watcher.h"
#include "engine/plugin_registry.h"

#include <QLibrary>
#include <QPointer>
#include <QWidget>

#include <future>

class QVBoxLayout;

namespace engine {

// Hosts the app: loads App from the bundle's Frameworks folder and runs its
// entry, and shows the root view the app sets. A shown controller first puts
// its background (the launch background) on screen and loads the app after
// that frame, so the window appears without waiting for the app's start-up;
// one not shown loads on the next turn of the event loop. Either way the host
// has registered its plugins and channels by then. The library itself is
// mapped and linked on a thread of its own from the start, beside the
// window's creation; only its entry runs on the main thread. Its static
// initialisers run on that thread too, so they make no QObject. A library
// that exports ZatraAppPrepare has it called there once linked: work it can
// start off the main thread before its entry (it must not touch widgets).
class EngineViewController : public QWidget {
    Q_OBJECT
public:
    explicit EngineViewController(QWidget *parent = nullptr);
    // Loads the app library at the path instead of the bundle's.
    EngineViewController(const QString &appLibraryPath, QWidget *parent);

    PluginRegistrar *registrarForPlugin(const QString &key);
    void hostView(QWidget *view);

    QString appLibraryPath() const { return m_libraryPath; }
    // What the window shows until the app's root view covers it.
    void setLaunchBackground(const QColor &color);
    static QString defaultAppLibraryPath();

Q_SIGNALS:
    void appStarted();
    // The app's root view is on screen for the first time (see FrameWatcher).
    void firstFrame();
    void appLoadFailed(const QString &message);

private:
    void loadAfterLaunchBackground();
    void loadApp();
    void watchFirstFrame(QWidget *view);

    QString m_libraryPath;
    QLibrary m_library;
    std::future<void> m_preload;
    QVBoxLayout *m_layout;
    QPointer<QWidget> m_hosted;
    QPointer<FrameWatcher> m_firstFrame;
    bool m_firstFrameSeen = false;
    bool m_loadStarted = false;
};

} // namespace engine
