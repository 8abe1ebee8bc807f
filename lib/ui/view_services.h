#pragma once

#include <QMetaObject>
#include <QObject>

class QWidget;

namespace zatra {

// Implemented by the widget that owns the view-tree services (the app root),
// so that pages in any layer reach them without knowing the owner.
class ViewServiceProvider {
public:
    virtual ~ViewServiceProvider() = default;
    // The service of that class, made on first read; null for a class it does not provide.
    virtual QObject *viewService(const QMetaObject &type) = 0;
};

// The service of the provider above context, else of the root's; null when there is none.
QObject *viewServiceOf(const QWidget *context, const QMetaObject &type);

template<typename Service>
Service *viewService(const QWidget *context = nullptr)
{
    return static_cast<Service *>(viewServiceOf(context, Service::staticMetaObject));
}

} // namespace zatra
