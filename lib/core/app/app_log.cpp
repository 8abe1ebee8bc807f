/*
 * Passes log lines to one optional listener and drops them when none is set. The created flag is
 * only recorded: appLog works without it.
 */
#include "core/app/app_log.h"

namespace zatra {
namespace {

struct Logger {
    bool created = false;
    std::function<void(const QString &)> listener;
};

Logger &logger()
{
    static Logger l;
    return l;
}

} // namespace

void appLog(const QString &line)
{
    if (logger().listener) logger().listener(line);
}

void createAppLogger() { logger().created = true; }
bool appLoggerExists() { return logger().created; }
void setAppLogListenerForTests(std::function<void(const QString &)> listener) { logger().listener = std::move(listener); }

} // namespace zatra
