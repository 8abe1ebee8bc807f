#pragma once

#include <QPointer>
#include <qcoro/qcorotask.h>

namespace zatra {

class DiagnosticsPanel;

// The last step of the panel's API server change: the app id becomes the
// panel's app-id field (trimmed; empty is "zatra"), the tunnel goes off, what
// the host and the app id decide is reloaded under the app id's keyring
// account, and the app ends on the home page with a success dialog. A
// failure puts the app id, its preference and the keyring account back and
// shows the panel's failure dialog. Ends the panel's change, when the panel
// still exists. Never raises. Main thread.
QCoro::Task<> switchApp(QPointer<DiagnosticsPanel> panel);

} // namespace zatra
