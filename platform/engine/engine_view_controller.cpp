/*
 * Brings the app library into the process and shows its root view in this widget. The constructor
 * starts linking the library on another thread and queues loadAfterLaunchBackground, which calls
 * loadApp at once or after a first frame of the background. loadApp joins that thread and runs the
 * library's entry on the main thread. Views reach hostView through the engine, before or after the
 * load.
 */
#include "engine/engine_view_controller.h"

#include "base/bundle.h"
#include "engine/engine.h"
#include "engine/start_marks.h"

#include <QFileInfo>
#include <QPalette>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace engine {

using AppEntry = void (*)();

EngineViewController::EngineViewController(QWidget *parent) : EngineViewController(defaultAppLibraryPath(), parent) {}

// The thread gets its own copy of the path and never touches the controller. The future comes from
// std::async, so destroying the controller blocks until the thread has ended.
EngineViewController::EngineViewController(const QString &appLibraryPath, QWidget *parent)
    : QWidget(parent), m_libraryPath(appLibraryPath), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // A library that fails here fails again below, on the main thread, with its message.
    if (QFileInfo::exists(m_libraryPath))
        m_preload = std::async(std::launch::async, [path = m_libraryPath] {
            // Every symbol bound here, not one by one on the main thread as the app first calls it.
            QLibrary library(path);
            library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
            if (!library.load()) return;
            using Prepare = void (*)();
            if (const auto prepare = reinterpret_cast<Prepare>(library.resolve("ZatraAppPrepare"))) prepare();
        });
    // Hosts the root view at once if the engine already has one, so the layout must exist by now.
    Engine::instance().attachViewController(this);
    QTimer::singleShot(0, this, &EngineViewController::loadAfterLaunchBackground);
}

void EngineViewController::setLaunchBackground(const QColor &color)
{
    // Starts from the current palette, so only the window colour changes.
    QPalette colors = palette();
    colors.setColor(QPalette::Window, color);
    setPalette(colors);
    setAutoFillBackground(true);
}

void EngineViewController::loadAfterLaunchBackground()
{
    // Without a visible window no frame would come, and a view already hosted covers the
    // background, so there is nothing to wait for.
    if (!isVisible() || m_hosted) {
        loadApp();
        return;
    }
    auto *watcher = new FrameWatcher(this, this);
    connect(watcher, &FrameWatcher::framePresented, this, [this, watcher] {
        watcher->deleteLater();
        markFrameMoment("window-frame", FrameMark::waitBeside);
        loadApp();
    });
    // A window manager that never maps the window must not keep the app from starting.
    QTimer::singleShot(std::chrono::milliseconds(500), this, [this, watcher = QPointer<FrameWatcher>(watcher)] {
        // If the frame came after 40 ms, the load has begun and this does nothing. Otherwise the
        // watcher is deleted first, so a late frame cannot set off a second start.
        if (m_loadStarted) return;
        delete watcher.data();
        loadApp();
    });
}

QString EngineViewController::defaultAppLibraryPath() { return platform::bundleFrameworksPath() + QStringLiteral("/App.so"); }

PluginRegistrar *EngineViewController::registrarForPlugin(const QString &key)
{
    return Engine::instance().registry().registrarForPlugin(key);
}

void EngineViewController::hostView(QWidget *view)
{
    // Hosting the same view again must not hide it or restart its frame watch.
    if (m_hosted == view) return;
    // The old view is only hidden, not deleted, and stays a child of this widget. A null view just
    // clears the place.
    if (m_hosted) {
        m_layout->removeWidget(m_hosted);
        m_hosted->hide();
    }
    m_hosted = view;
    if (view) {
        m_layout->addWidget(view);
        view->show();
        if (!m_firstFrameSeen) watchFirstFrame(view);
    }
}

void EngineViewController::watchFirstFrame(QWidget *view)
{
    // A view replaced before its first frame no longer counts; the watch moves to the new one.
    // Once a frame has been seen, hostView starts no further watch, so firstFrame is emitted at
    // most once.
    delete m_firstFrame;
    m_firstFrame = new FrameWatcher(view, this);
    connect(m_firstFrame, &FrameWatcher::framePresented, this, [this] {
        m_firstFrameSeen = true;
        m_firstFrame->deleteLater();
        Q_EMIT firstFrame();
    });
}

void EngineViewController::loadApp()
{
    if (m_loadStarted) return;
    // Set before anything can fail, so a failed load is reported once and never tried again.
    m_loadStarted = true;
    auto fail = [this](const QString &message) {
        std::fprintf(stderr, "zatra: cannot start the app library: %s\n", qPrintable(message));
        std::fflush(stderr);
        Q_EMIT appLoadFailed(message);
    };
    if (!QFileInfo::exists(m_libraryPath)) {
        fail(QStringLiteral("%1 does not exist").arg(m_libraryPath));
        return;
    }
    // Ensures that ZatraAppPrepare has returned before ZatraAppMain runs. The future is not valid
    // when the file was absent at construction; the library is then linked here, on the main
    // thread.
    if (m_preload.valid()) m_preload.wait();
    m_library.setFileName(m_libraryPath);
    if (!m_library.load()) {
        fail(m_library.errorString());
        return;
    }
    const auto entry = reinterpret_cast<AppEntry>(m_library.resolve("ZatraAppMain"));
    if (!entry) {
        fail(QStringLiteral("%1 has no entry point ZatraAppMain").arg(m_libraryPath));
        return;
    }
    markStartMoment("app-loaded");
    entry();
    markStartMoment("app-started");
    // Comes only after the entry has returned, so the entry must not run an event loop of its own.
    Q_EMIT appStarted();
}

} // namespace engine
