/*
 * Finds a view service by walking up the parent chain to the nearest provider.
 */
#include "ui/view_services.h"

#include "core/app/root_context.h"

#include <QWidget>

namespace zatra {
namespace {

ViewServiceProvider *providerAbove(const QWidget *widget)
{
    // The search includes the widget itself; a null one finds nothing.
    for (; widget; widget = widget->parentWidget())
        if (auto *provider = dynamic_cast<ViewServiceProvider *>(const_cast<QWidget *>(widget))) return provider;
    return nullptr;
}

} // namespace

QObject *viewServiceOf(const QWidget *context, const QMetaObject &type)
{
    ViewServiceProvider *provider = providerAbove(context);
    // A context outside any provider's tree falls back to the root's.
    if (!provider) provider = providerAbove(rootContext());
    return provider ? provider->viewService(type) : nullptr;
}

} // namespace zatra
