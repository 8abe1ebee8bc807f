#pragma once

#include <QObject>
#include <QPointer>

class QWindow;

namespace zatra {

// Whether the app's window can be seen: shown, not minimised and mapped on
// the screen (a desktop may unmap a window without the app hiding it). Work
// that only changes the picture (page rebuilds, animations) waits while it
// cannot and catches up when it can again; timers that carry behaviour do
// not look here. Until a window is watched, and once it is gone, the app
// counts as visible. Main thread.
class ViewVisibility : public QObject {
    Q_OBJECT
public:
    static ViewVisibility &instance();

    // Follows this window from now on, in place of any earlier one.
    void watchWindow(QWidget *window);
    bool isVisible() const { return m_visible; }
    // A navigator's modals now cover other widgets than before.
    void coverChanged();

Q_SIGNALS:
    void visibilityChanged(bool visible);
    // The window's visibility or what modals cover changed: ask inSight again.
    void sightChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ViewVisibility() = default;
    void update();

    QPointer<QWidget> m_window;
    QPointer<QWindow> m_handle;
    bool m_visible = true;
};

// Shown within a window that can be seen, and no modal of a navigator over it.
bool inSight(const QWidget *widget);

// The animations the widget's style runs (a busy progress bar) stop while the
// window cannot be seen and start again when it can.
void pauseStyleAnimationsWhileHidden(QWidget *widget);

} // namespace zatra
