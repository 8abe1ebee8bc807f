#pragma once

#include <QString>

#include <any>
#include <functional>

class QWidget;

namespace zatra {

// Page builders by page name (page_names). Each feature folder registers its
// own pages, given the arguments the router already read from the navigation.
using AnyPageBuilder = std::function<QWidget *(const std::any &arguments, QWidget *context)>;
void registerAnyPageBuilder(const QString &page, AnyPageBuilder builder);

template<typename Arguments>
void registerPageBuilder(const QString &page, std::function<QWidget *(const Arguments &arguments, QWidget *context)> builder)
{
    registerAnyPageBuilder(page, [builder = std::move(builder)](const std::any &arguments, QWidget *context) -> QWidget * {
        const auto *typed = std::any_cast<Arguments>(&arguments);
        return typed ? builder(*typed, context) : nullptr;
    });
}

// The registered page; null when the page has no builder, its arguments are of
// another kind or the builder made none. Raises what the builder raises.
QWidget *buildRegisteredPage(const QString &page, const std::any &arguments, QWidget *context);
void clearPageBuildersForTests();

} // namespace zatra
