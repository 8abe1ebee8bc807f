#pragma once

#include "account/account_page_arguments.h"
#include "app/app_router.h"
#include "connection/connection_page_arguments.h"
#include "shell/shell_page_arguments.h"

#include <QList>
#include <QMetaType>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <variant>

class QWidget;

namespace zatra {

using RouteArguments = std::variant<std::monostate, LoginArguments, AccountEntryArguments, RegisterArguments, NodesArguments, FaqArguments,
                                    DevicesArguments, AboutArguments>;

// Which page a route name shows, with the arguments read from the navigation.
struct PageRequest {
    QString page;
    RouteArguments arguments;
};

// A name it does not know, or parameters it cannot read, give the not-found page.
PageRequest resolvePageRequest(const QString &name, const NavigationState &state);

// The builder of every route.
QWidget *pageForRoute(const QString &name, QWidget *context, const NavigationState &state);

} // namespace zatra
