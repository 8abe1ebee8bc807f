#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace engine {

// Tells once when a view has been put on screen: its window has been exposed
// and a paint of the view or of any widget inside it has completed. A view
// fully covered by opaque children never gets a paint event of its own, so
// every widget inside it counts. The widgets' own repaint and the window's
// flush run in one event, so the frame is out once that event returns.
// Main thread only.
class FrameWatcher : public QObject {
    Q_OBJECT
public:
    // Starts watching at once; the view must outlive the watcher or it stops.
    explicit FrameWatcher(QWidget *view, QObject *parent = nullptr);
    ~FrameWatcher() override;

    bool presented() const { return m_presented; }

Q_SIGNALS:
    void framePresented();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool windowExposed() const;
    bool insideView(QObject *object) const;
    void finish();

    QPointer<QWidget> m_view;
    bool m_exposed = false;
    bool m_paintSeen = false;
    bool m_presented = false;
};

} // namespace engine
