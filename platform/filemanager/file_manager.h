#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

namespace platform {

// The longest showInFileManager waits for the file manager's answer.
inline constexpr int fileManagerLimitMs = 5000;

// Asks the desktop's file manager (org.freedesktop.FileManager1 on the
// session bus, started by the bus when it can be) to open the file's folder
// with the file selected, so it can be dragged into any program. True once
// the file manager answered the call; false when the bus cannot be reached,
// nothing owns the name or no answer comes within the limit. Main thread.
QCoro::Task<bool> showInFileManager(QString path, int limitMs = fileManagerLimitMs);

} // namespace platform
