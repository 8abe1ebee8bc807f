#pragma once

#include <QPointer>
#include <qcoro/qcorotask.h>

#include <optional>

namespace zatra {

class NotificationService;

// The process's one notification service, made by the first initNotifications().
QPointer<NotificationService> &appNotifications();

// Starts the local-notification service, a click bringing the window forward
// before it opens the link; true when it is ready, false or none otherwise.
QCoro::Task<std::optional<bool>> initNotifications();

} // namespace zatra
