#pragma once

#include "engine/frame_watcher.h"
#include "engine/plugin_registry.h"

#include <QLibrary>
#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace engine {

// Hosts the app: loads App from the bundle's Frameworks folder, runs its entry
// on the next turn of the event loop (after the host has registered its
// plugins and channels) and shows the root view the app sets.
class EngineViewController : public QWidget {
    Q_OBJECT
public:
    explicit EngineViewController(QWidget *parent = nullptr);
    // Loads the app library at the path instead of the bundle's.
    EngineViewController(const QString &appLibraryPath, QWidget *parent);

    PluginRegistrar *registrarForPlugin(const QString &key);
    void hostView(QWidget *view);

    QString appLibraryPath() const { return m_libraryPath; }
    static QString defaultAppLibraryPath();

Q_SIGNALS:
    void appStarted();
    // The app's root view is on screen for the first time (see FrameWatcher).
    void firstFrame();
    void appLoadFailed(const QString &message);

private:
    void loadApp();
    void watchFirstFrame(QWidget *view);

    QString m_libraryPath;
    QLibrary m_library;
    QVBoxLayout *m_layout;
    QPointer<QWidget> m_hosted;
    QPointer<FrameWatcher> m_firstFrame;
    bool m_firstFrameSeen = false;
};

} // namespace engine
