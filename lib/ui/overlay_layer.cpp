/*
 * Stacks widgets over a set of lower widgets and keeps input from reaching those while the stack
 * holds anything. insert and forget change the entry list, then refresh brings the
 * application-wide event filter, the layer's visibility and the change callback into line with it.
 * eventFilter swallows input aimed at the lower widgets. A static list of live layers lets holding
 * search them all.
 */
#include "ui/overlay_layer.h"

#include <QApplication>
#include <QEvent>

namespace zatra {
namespace {

// Mouse moves, enter and leave are not listed, so they still reach the widgets below.
bool isInputEvent(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: return true;
    default: return false;
    }
}

// Raw pointers are enough here: the constructor adds each layer and the destructor takes it out.
QList<OverlayLayer *> &allLayers()
{
    static QList<OverlayLayer *> layers;
    return layers;
}

} // namespace

OverlayLayer::OverlayLayer(QList<QWidget *> below, std::function<void()> changed, QWidget *parent)
    : QWidget(parent), m_changed(std::move(changed))
{
    for (QWidget *widget : below) m_below.append(widget);
    setObjectName(QStringLiteral("OverlayLayer"));
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    hide();
    allLayers().append(this);
}

OverlayLayer::~OverlayLayer()
{
    allLayers().removeOne(this);
    if (m_filtering) qApp->removeEventFilter(this);
    // Before the members go: a content's end must not reach this layer.
    for (const Entry &entry : std::exchange(m_entries, {})) {
        if (!entry.content) continue;
        // Otherwise the delete would run forget, and through refresh the change callback, on a
        // layer being destroyed.
        disconnect(entry.content, nullptr, this, nullptr);
        delete entry.content.data();
    }
}

void OverlayLayer::insert(QWidget *content, OverlayOptions options)
{
    if (!content) return;
    content->setParent(this);
    content->setGeometry(rect());
    // The captured pointer is only compared, never dereferenced. The entry's QPointer may already
    // be null when this runs, so forget also drops null entries.
    connect(content, &QObject::destroyed, this, [this, content] { forget(content); });
    m_entries.append({content, std::move(options)});
    // setParent hides a widget, so it has to be shown again.
    content->show();
    content->raise();
    refresh();
}

bool OverlayLayer::remove(const QWidget *content)
{
    QWidget *entry = entryOf(content);
    if (!entry) return false;
    // The deferred deletion below must not come back to forget.
    disconnect(entry, &QObject::destroyed, this, nullptr);
    forget(entry);
    entry->hide();
    // Deferred, because the call may come from a handler of the entry's own widgets.
    entry->deleteLater();
    return true;
}

bool OverlayLayer::back()
{
    if (m_entries.isEmpty()) return false;
    // A copy: the action may take its own entry away.
    const std::function<void()> onBack = m_entries.last().options.onBack;
    if (onBack) onBack();
    return true;
}

QList<QWidget *> OverlayLayer::contents() const
{
    QList<QWidget *> widgets;
    for (const Entry &entry : m_entries)
        if (entry.content) widgets.append(entry.content);
    return widgets;
}

OverlayLayer *OverlayLayer::holding(const QWidget *widget)
{
    for (OverlayLayer *layer : allLayers())
        if (layer->entryOf(widget)) return layer;
    return nullptr;
}

QWidget *OverlayLayer::entryOf(const QWidget *widget) const
{
    for (const Entry &entry : m_entries)
        if (entry.content && (entry.content == widget || entry.content->isAncestorOf(widget))) return entry.content;
    return nullptr;
}

// isAncestorOf stops at window borders, so a separate window owned by a lower widget does not
// count as below.
bool OverlayLayer::isBelow(QObject *object) const
{
    // A shortcut's event goes to the shortcut object: judge by the widget that owns it.
    while (object && !object->isWidgetType()) object = object->parent();
    auto *widget = static_cast<QWidget *>(object);
    if (!widget) return false;
    for (const QPointer<QWidget> &layer : m_below)
        if (layer && (layer == widget || layer->isAncestorOf(widget))) return true;
    return false;
}

bool OverlayLayer::eventFilter(QObject *watched, QEvent *event)
{
    // The filter sees the whole application's events, so the cheap tests come before the walk up
    // the parents.
    if (!m_entries.isEmpty() && isInputEvent(event->type()) && isBelow(watched)) return true;
    return QWidget::eventFilter(watched, event);
}

void OverlayLayer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    for (const Entry &entry : m_entries)
        if (entry.content) entry.content->setGeometry(rect());
}

void OverlayLayer::forget(const QWidget *content)
{
    const qsizetype before = m_entries.size();
    m_entries.removeIf([content](const Entry &entry) { return !entry.content || entry.content == content; });
    // Without a removed entry the change callback stays silent.
    if (m_entries.size() != before) refresh();
}

void OverlayLayer::refresh()
{
    const bool shown = !m_entries.isEmpty();
    // Only the step between empty and filled touches the filter; going from one entry to two
    // leaves it installed once.
    if (shown != m_filtering) {
        m_filtering = shown;
        if (shown) qApp->installEventFilter(this);
        else qApp->removeEventFilter(this);
    }
    setVisible(shown);
    if (shown) raise();
    // Last, so the callback finds the filter and the visibility already settled.
    if (m_changed) m_changed();
}

} // namespace zatra
