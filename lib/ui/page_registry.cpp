/*
 * Keeps one builder per page name in a static hash, where a later registration under the same name
 * replaces the earlier one.
 */
#include "ui/page_registry.h"

#include <QHash>

namespace zatra {
namespace {

QHash<QString, AnyPageBuilder> &pageBuilders()
{
    static QHash<QString, AnyPageBuilder> builders;
    return builders;
}

} // namespace

void registerAnyPageBuilder(const QString &page, AnyPageBuilder builder) { pageBuilders().insert(page, std::move(builder)); }

QWidget *buildRegisteredPage(const QString &page, const std::any &arguments, QWidget *context)
{
    // An unknown name gives an empty function, which becomes null below.
    const AnyPageBuilder builder = pageBuilders().value(page);
    return builder ? builder(arguments, context) : nullptr;
}

void clearPageBuildersForTests() { pageBuilders().clear(); }

} // namespace zatra
