#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace zatra {

enum class ResetMode {
    // The API host was found again: the server-side state is reloaded.
    host,
    // Back to the defaults: also the app id "zatra", the tunnel off and the home page.
    defaults,
};

struct ContextResetRequest {
    ResetMode mode = ResetMode::host;
    // No result dialogs; the consent dialog still shows when consent is missing.
    bool silent = false;
    // The root navigator's context when the retry started.
    QPointer<QWidget> context;
    // Closes the retry's loading dialog by its handle; may be empty.
    std::function<void()> closeLoading;
};

// The end of a host retry that found a host: drops the manually chosen host,
// reloads what the host and the app id decide, reports in a result dialog
// (unless silent) and asks for consent when it is missing. Clears
// hostRetryRunning when it ends, whatever happened. Never raises. Main thread.
QCoro::Task<> resetAppContext(ContextResetRequest request);

// The result dialogs of a reload, titled from the action word ("host_get",
// "brain_reset") followed by "_success_title" or "_failed_title".
QWidget *reloadSucceededDialog(const QString &titleKey, const QString &messageKey, const QString &defaultMessage);
QWidget *reloadFailedDialog(const QString &action);

// Waits, 500 ms at a time and at most 60 times, for the root navigator to
// have a context (and, when a route is named, to show that route on top, so
// a dialog does not open before a go that would close it); none when it never had one.
QCoro::Task<QWidget *> waitForRootContext(std::optional<QString> route = std::nullopt);

} // namespace zatra
