#include "vek_xpc.h"

#include "base/bundle.h"
#include "main_thread.h"
#include "vpn_constants.h"
#include "xpc/xpc_connection.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <mutex>

namespace {

// Errors the proxy reports, kept for the connect that made it.
struct ProxyErrors {
    std::mutex mutex;
    std::optional<QString> last;
};

class XPCHelperProxy : public HelperProxy {
public:
    explicit XPCHelperProxy(std::shared_ptr<xpc::RemoteProxy> proxy) : m_proxy(std::move(proxy)) {}

    void send(const HelperMessage &message, HelperReplyHandler onReply, HelperFailureHandler onFailure) override
    {
        xpc::ReplyHandler handler;
        if (onReply) handler = [onReply = std::move(onReply)](const QVariantList &values) { onReply(values); };
        // A message lost with an interrupted helper is left to the caller's time-out, as the helper may have acted on it.
        xpc::ErrorHandler failed = [onFailure = std::move(onFailure)](const xpc::Error &error) {
            if (onFailure && error.code != xpc::Error::Code::interrupted) onFailure(error.description);
        };
        m_proxy->send(message.selector, message.arguments, std::move(handler), std::move(failed));
    }

private:
    std::shared_ptr<xpc::RemoteProxy> m_proxy;
};

QString infoText(const QJsonObject &info, const QString &key)
{
    const QJsonValue value = info.value(key);
    return value.isString() ? value.toString() : QString();
}

} // namespace

VEKXPC::VEKXPC()
{
    QFile file(platform::bundleContentsPath() + QStringLiteral("/Info.json"));
    const QJsonObject info = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    m_ver = infoText(info, vpn::helper::shortVersionKey);
    m_bld = infoText(info, vpn::helper::versionKey);
}

QString VEKXPC::helperToolPath() { return platform::systemPath(QStringLiteral("Library/PrivilegedHelperTools/") + vpn::helper::label); }

HelperConnectResult VEKXPC::connectToHelper(const HelperConnectionEvents &events)
{
    if (!QFileInfo::exists(helperToolPath())) {
        if (const auto failure = installHelper()) return *failure;
    }
    const auto connection = makeHelperConnection(events);
    const auto errors = std::make_shared<ProxyErrors>();
    const auto proxy = connection->remoteObjectProxyWithErrorHandler([errors](const xpc::Error &error) {
        std::lock_guard lock(errors->mutex);
        errors->last = error.description;
    });
    if (proxy->conformsTo(vpn::helper::protocol)) return std::make_shared<XPCHelperProxy>(proxy);
    std::lock_guard lock(errors->mutex);
    return XPCError::helperConnection(errors->last.value_or(QStringLiteral("Unknown error")));
}

std::optional<XPCError> VEKXPC::installHelper()
{
    // The installer and its approval step are not part of this build yet.
    return XPCError::helperInstallation(QStringLiteral("Error while installing the Helper: the helper installer is not available"));
}

std::shared_ptr<xpc::Connection> VEKXPC::makeHelperConnection(const HelperConnectionEvents &events)
{
    auto connection = xpc::Connection::machService(vpn::helper::label, xpc::Connection::privileged);
    connection->setRemoteObjectInterface(vpn::helper::protocol);
    connection->setInvalidationHandler([invalidated = events.invalidated] {
        logHelperInvalidated();
        if (invalidated) runOnMainThread(invalidated);
    });
    connection->setInterruptionHandler([interrupted = events.interrupted] {
        if (interrupted) runOnMainThread(interrupted);
    });
    connection->resume();
    return connection;
}

void VEKXPC::logHelperInvalidated()
{
    writeConsoleLine(QFileInfo::exists(helperToolPath()) ? QStringLiteral("Unable to connect to Helper although it is installed")
                                                         : QStringLiteral("Helper is not installed"));
}
