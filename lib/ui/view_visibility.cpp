#include "ui/view_visibility.h"

#include "ui/navigator.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace zatra {
namespace {

// Leaves the style's update unanswered while out of sight, which ends the
// style's animation; a repaint on the way back starts a new one.
class StyleAnimationPause : public QObject {
public:
    explicit StyleAnimationPause(QWidget *widget) : QObject(widget), m_widget(widget)
    {
        widget->installEventFilter(this);
        connect(&ViewVisibility::instance(), &ViewVisibility::visibilityChanged, this, [this](bool visible) {
            if (visible) m_widget->update();
        });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::StyleAnimationUpdate && !ViewVisibility::instance().isVisible()) return true;
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *m_widget;
};

// A modal or an overlay entry of a navigator holding the widget stands over it.
bool coveredByModal(const QWidget *widget)
{
    const auto holds = [widget](const QWidget *entry) { return entry && (entry == widget || entry->isAncestorOf(widget)); };
    for (QWidget *parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
        const auto *navigator = qobject_cast<const Navigator *>(parent);
        if (!navigator) continue;
        const QList<QWidget *> overlays = navigator->overlayContents();
        if (!overlays.isEmpty() && !holds(overlays.last())) return true;
        // Modals bottom to top: a shown one above the one holding the widget, or above its page.
        bool below = navigator->pageHolding(widget) != nullptr;
        for (QWidget *content : navigator->modalContents()) {
            if (!navigator->isModalShown(content)) continue;
            if (below) return true;
            below = holds(content);
        }
    }
    return false;
}

} // namespace

ViewVisibility &ViewVisibility::instance()
{
    static ViewVisibility *visibility = new ViewVisibility; // lives until the process ends
    return *visibility;
}

void ViewVisibility::watchWindow(QWidget *window)
{
    if (m_window == window) return;
    if (m_window) m_window->removeEventFilter(this);
    if (m_handle) m_handle->removeEventFilter(this);
    m_handle = nullptr;
    m_window = window;
    if (window) {
        window->installEventFilter(this);
        connect(window, &QObject::destroyed, this, &ViewVisibility::update, Qt::UniqueConnection);
    }
    update();
}

bool ViewVisibility::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
    case QEvent::Expose:
    case QEvent::WinIdChange: update(); break;
    default: break;
    }
    return QObject::eventFilter(watched, event);
}

void ViewVisibility::update()
{
    // The native window comes with the first show; its exposure says whether it is mapped.
    QWindow *handle = m_window ? m_window->windowHandle() : nullptr;
    if (handle != m_handle) {
        if (m_handle) m_handle->removeEventFilter(this);
        m_handle = handle;
        if (handle) handle->installEventFilter(this);
    }
    const bool visible = !m_window || (m_window->isVisible() && !m_window->isMinimized() && handle && handle->isExposed());
    if (visible == m_visible) return;
    m_visible = visible;
    Q_EMIT visibilityChanged(visible);
    Q_EMIT sightChanged();
}

void ViewVisibility::coverChanged() { Q_EMIT sightChanged(); }

bool inSight(const QWidget *widget)
{
    return widget && widget->isVisible() && ViewVisibility::instance().isVisible() && !coveredByModal(widget);
}

void pauseStyleAnimationsWhileHidden(QWidget *widget)
{
    if (widget) new StyleAnimationPause(widget);
}

} // namespace zatra
