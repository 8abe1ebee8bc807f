/*
 * Casts the navigator's object to QWidget, giving null when it is unset.
 */
#include "core/app/root_context.h"

#include "core/app/app_context.h"

#include <QWidget>

namespace zatra {

QWidget *rootContext() { return qobject_cast<QWidget *>(AppConfig::navigatorKey().navigator.data()); }

} // namespace zatra
