#pragma once

#include "engine/completer.h"
#include "engine/method_channel.h"

#include <QObject>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <optional>

namespace zatra {

// True when core.dylib is not in the Frameworks folder beside the executable; tested once.
bool coreLibraryMissing();

// The app's one handle on the tunnel, over the host channel.
class TunnelService : public QObject {
    Q_OBJECT
public:
    explicit TunnelService(engine::BinaryMessenger *messenger = nullptr, QObject *parent = nullptr);

    bool tunneled() const { return m_tunneled; }
    int connectedCount() const { return m_connectedCount; }
    bool connected() const { return m_tunneled && m_connectedCount > 0; }
    // Routing mode: true = global. The preference "globalMode", true when none is stored.
    bool globalMode() const;
    engine::Completer<> initCompleter;

    QCoro::Task<> startTunnelService();
    QCoro::Task<> requestAccess();
    QCoro::Task<> refreshStatus(std::optional<bool> expected = std::nullopt, bool notify = false, bool afterConnect = false);

    // One channel call; an error answer becomes one "print" line and nothing.
    QCoro::Task<std::optional<QString>> invokeVpnChannel(const QString &method, const std::optional<QVariantMap> &arguments = std::nullopt);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> logToHost(const QString &line);

    engine::MethodChannel m_channel;
    bool m_tunneled = false;
    int m_connectedCount = 0;
};

} // namespace zatra
