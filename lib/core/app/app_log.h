#pragma once

#include <QString>

#include <functional>

namespace zatra {

// The app's own log call. The logger has no output attached: nothing of the
// app reaches a log. Tests may listen to check what was written.
void appLog(const QString &line);
void createAppLogger();
bool appLoggerExists();
void setAppLogListenerForTests(std::function<void(const QString &)> listener);

} // namespace zatra
