#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace zatra {

struct OverlayOptions {
    // What Escape does on the entry; none does nothing.
    std::function<void()> onBack;
};

// The navigator's top layer: overlay entries above its pages and modals, each
// filling the layer, the last on top. While one shows, the widgets of the
// layers below get no key, shortcut or pointer event. Part of Navigator; UI thread.
class OverlayLayer : public QWidget {
public:
    // below: the navigator's page and modal layers; changed runs after an entry came or went.
    OverlayLayer(QList<QWidget *> below, std::function<void()> changed, QWidget *parent);
    ~OverlayLayer() override;

    void insert(QWidget *content, OverlayOptions options);
    // Takes the entry holding content away and lets its widget go; false when none does.
    bool remove(const QWidget *content);
    // Runs the top entry's onBack; false when there is no entry.
    bool back();
    QList<QWidget *> contents() const;
    bool isEmpty() const { return m_entries.isEmpty(); }

    // The layer whose entry is or holds widget; null when none.
    static OverlayLayer *holding(const QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Entry {
        QPointer<QWidget> content;
        OverlayOptions options;
    };

    QWidget *entryOf(const QWidget *widget) const;
    bool isBelow(QObject *object) const;
    void forget(const QWidget *content);
    void refresh();

    QList<QPointer<QWidget>> m_below;
    std::function<void()> m_changed;
    QList<Entry> m_entries;
    bool m_filtering = false;
};

} // namespace zatra
