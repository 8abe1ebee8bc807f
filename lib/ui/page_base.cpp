/*
 * Turns a service's changed() signal into a queued rebuild of the page. watch connects the signal
 * to requestRebuild, which sets m_rebuildPending and posts a call. rebuildNow clears the flag, so
 * a posted call does nothing when a direct rebuild came first.
 */
#include "ui/page_base.h"

#include "core/l10n/locale_service.h"
#include "ui/view_visibility.h"

#include <QMetaMethod>

namespace zatra {

PageBase::PageBase(QWidget *parent) : QWidget(parent)
{
    // A rebuild asked for while the window was out of sight runs on its return.
    connect(&ViewVisibility::instance(), &ViewVisibility::visibilityChanged, this, [this](bool visible) {
        if (visible && m_rebuildPending) rebuildNow();
    });
}

void PageBase::watch(QObject *service)
{
    if (!service) return;
    const QMetaObject *type = service->metaObject();
    const int index = type->indexOfSignal("changed()");
    if (index < 0) return;
    static const QMetaMethod slot = staticMetaObject.method(staticMetaObject.indexOfSlot("requestRebuild()"));
    // Watching twice still asks once per signal.
    connect(service, type->method(index), this, slot, Qt::UniqueConnection);
}

LocaleService &PageBase::locale() const
{
    if (auto *service = viewService<LocaleService>(this)) return *service;
    return localeServiceOf();
}

LocaleService &PageBase::watchLocale()
{
    LocaleService &service = locale();
    watch(&service);
    return service;
}

void PageBase::requestRebuild()
{
    if (m_rebuildPending) return;
    // Set before the visibility test, so a request made out of sight is kept for the
    // visibilityChanged handler.
    m_rebuildPending = true;
    if (!ViewVisibility::instance().isVisible()) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_rebuildPending) rebuildNow();
        },
        Qt::QueuedConnection);
}

void PageBase::rebuildNow()
{
    // Cleared first, so a request raised inside rebuild() queues another instead of being dropped.
    m_rebuildPending = false;
    rebuild();
}

} // namespace zatra
