/*
 * Reaches the privileged helper for VPNPlugin and replaces it when it is out of date. A connect
 * installs the helper if its file is absent, opens the connection and hands out a proxy that turns
 * helper messages into remote calls. A version check asks such a proxy for the installed build,
 * compares it with the one named in the bundle's Info.json and installs the carried helper over an
 * older one. Both paths end in installHelper(), but updates go through installUpdate(), which
 * remembers a refusal for the rest of the run.
 */
#include "vek_xpc.h"

#include "authorization.h"
#include "base/bundle.h"
#include "main_thread.h"
#include "vpn_constants.h"
#include "xpc/xpc_connection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <mutex>

namespace {

// Errors the proxy reports, kept for the connect that made it.
struct ProxyErrors {
    // Guards last, which the error handler writes and connectToHelper() reads, possibly on
    // different threads.
    std::mutex mutex;
    std::optional<QString> last;
};

class XPCHelperProxy : public HelperProxy {
public:
    explicit XPCHelperProxy(std::shared_ptr<xpc::RemoteProxy> proxy) : m_proxy(std::move(proxy)) {}

    void send(const HelperMessage &message, HelperReplyHandler onReply, HelperFailureHandler onFailure) override
    {
        xpc::ReplyHandler handler;
        // Wrapped only when there is a handler: an empty one has to stay empty, so that the
        // message goes out as one that takes no reply.
        if (onReply) handler = [onReply = std::move(onReply)](const QVariantList &values) { onReply(values); };
        // A message whose connection broke before its reply (a broken frame, the helper ending) fails at
        // once: waiting for the time-out would answer it with the null that reads as success.
        xpc::ErrorHandler failed = [onFailure = std::move(onFailure)](const xpc::Error &error) {
            if (onFailure) onFailure(error.description);
        };
        m_proxy->send(message.selector, message.arguments, std::move(handler), std::move(failed));
    }

private:
    std::shared_ptr<xpc::RemoteProxy> m_proxy;
};

QString infoText(const QJsonObject &info, const QString &key)
{
    // An absent key or a value that is no string gives a null text rather than an error.
    const QJsonValue value = info.value(key);
    return value.isString() ? value.toString() : QString();
}

bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Runs of digits by their value, every other character by its code, no locale.
BuildOrder compareNumeric(const QString &a, const QString &b)
{
    // Comparing "1.10" with "1.9" steps over the equal "1" and ".", then takes the runs "10" and
    // "9". Two digits against one makes the first the larger, so the result is descending, where a
    // plain text comparison would say the opposite.
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isAsciiDigit(a[i]) && isAsciiDigit(b[j])) {
            const qsizetype runA = i, runB = j;
            while (i < a.size() && isAsciiDigit(a[i])) ++i;
            while (j < b.size() && isAsciiDigit(b[j])) ++j;
            // Without leading zeros, a longer run is a larger number; runs as long compare digit by digit.
            QStringView digitsA = QStringView(a).mid(runA, i - runA), digitsB = QStringView(b).mid(runB, j - runB);
            while (digitsA.size() > 1 && digitsA.front() == QLatin1Char('0')) digitsA = digitsA.mid(1);
            while (digitsB.size() > 1 && digitsB.front() == QLatin1Char('0')) digitsB = digitsB.mid(1);
            if (digitsA.size() != digitsB.size()) return digitsA.size() < digitsB.size() ? BuildOrder::ascending : BuildOrder::descending;
            if (const int order = digitsA.compare(digitsB, Qt::CaseSensitive); order != 0)
                return order < 0 ? BuildOrder::ascending : BuildOrder::descending;
            // Runs of equal value can differ in length, such as "007" and "7". Both indexes
            // already stand behind their own run, so the loop goes on without the single step
            // below.
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j] ? BuildOrder::ascending : BuildOrder::descending;
        ++i;
        ++j;
    }
    // One text has ended with everything equal so far; the one with characters left counts as
    // newer, so "1.2b" comes after "1.2".
    if (i < a.size()) return BuildOrder::descending;
    if (j < b.size()) return BuildOrder::ascending;
    return BuildOrder::same;
}

// installUpdate() recognises a refusal by comparing with this text, so installHelper() must use it
// for that failure and for no other.
const QString refusedText = QStringLiteral("Unable to get a valid loading authorization reference to load Helper daemon");

} // namespace

// One version check: its reply handler and its timer share the replied flag.
struct VEKXPC::VersionCheck {
    std::function<void(std::optional<bool>)> report;
    bool replied = false;
};

VEKXPC::VEKXPC(std::shared_ptr<launchd::Approver> approver)
{
    QFile file(platform::bundleContentsPath() + QStringLiteral("/Info.json"));
    // A file that cannot be opened, or that holds no JSON object, gives an empty object and so two
    // empty version texts; construction still goes on.
    const QJsonObject info = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    m_ver = infoText(info, vpn::helper::shortVersionKey);
    m_bld = infoText(info, vpn::helper::versionKey);
    // The default approver is given the carried build, so m_bld has to be read before this line.
    m_approver = approver ? std::move(approver) : launchd::Approver::forThisProcess(platform::bundleContentsPath(), m_bld);
}

QString VEKXPC::helperToolPath() { return platform::systemPath(QStringLiteral("Library/PrivilegedHelperTools/") + vpn::helper::label); }

HelperConnectResult VEKXPC::connectToHelper(const HelperConnectionEvents &events)
{
    // Only the file's presence counts here. An old helper is connected to as it is, and
    // checkHelperVersion() deals with its age.
    if (!QFileInfo::exists(helperToolPath())) {
        if (const auto failure = installHelper()) return *failure;
    }
    const auto connection = makeHelperConnection(events);
    const auto errors = std::make_shared<ProxyErrors>();
    const auto proxy = connection->remoteObjectProxyWithErrorHandler([errors](const xpc::Error &error) {
        std::lock_guard lock(errors->mutex);
        errors->last = error.description;
    });
    // A proxy that does not conform to the protocol is not handed out; the connect then fails with
    // the last error the handler stored, if there was one.
    if (proxy->conformsTo(vpn::helper::protocol)) return std::make_shared<XPCHelperProxy>(proxy);
    std::lock_guard lock(errors->mutex);
    return XPCError::helperConnection(errors->last.value_or(QStringLiteral("Unknown error")));
}

std::optional<XPCError> VEKXPC::installHelper()
{
    using launchd::Authorization;
    const auto authorization = Authorization::create(m_approver, Authorization::preAuthorize);
    if (!authorization)
        return XPCError::helperInstallation(QStringLiteral("Unable to get a valid empty authorization reference to load Helper daemon"));
    // An administrator is asked here; the call returns once they have answered.
    if (!authorization->extend(launchd::blessRight,
                               Authorization::interactionAllowed | Authorization::extendRights | Authorization::preAuthorize))
        return XPCError::helperInstallation(refusedText);
    // The bundle is the parent of its contents directory: "/Applications/App.app/Contents" plus
    // "/.." is cleaned to "/Applications/App.app".
    const QString appBundle = QDir::cleanPath(platform::bundleContentsPath() + QStringLiteral("/.."));
    if (const auto failure = launchd::jobBless(launchd::Domain::systemLaunchd, vpn::helper::label, appBundle, *authorization))
        return XPCError::helperInstallation(QStringLiteral("Error while installing the Helper: ") + *failure);
    authorization->free();
    return std::nullopt;
}

void VEKXPC::checkHelperVersion(std::shared_ptr<HelperProxy> proxy, std::function<void(std::optional<bool>)> report)
{
    // Without a proxy the result is reported at once, before any timer or message is started.
    if (!proxy) {
        writeConsoleLine(QStringLiteral("Helper not initialized"));
        report(std::nullopt);
        return;
    }
    const auto check = std::make_shared<VersionCheck>(VersionCheck{std::move(report), false});
    // Held weakly, so a pending check does not keep the link alive. If the link is gone when the
    // reply comes, the reply is dropped and the timer reports none.
    const std::weak_ptr<VEKXPC> self = weak_from_this();
    // No failure handler is given: a message that could not be sent ends in the timer's report.
    proxy->send(HelperMessage{vpn::selector::getVersion, {}}, [self, check](const HelperReply &values) {
        // value(1) is an invalid variant when the reply is too short, which gives an empty build;
        // that compares as older than a carried build such as "1.2".
        const QString build = values.value(1).toString();
        runOnMainThread([self, check, build] {
            if (const auto link = self.lock()) link->handleHelperVersion(build, check);
        });
    });
    // The timer only reports; a reply after it is still handled.
    afterDelay(vpn::helperVersionTimeoutMs, [check] {
        if (!check->replied) check->report(std::nullopt);
    });
}

void VEKXPC::handleHelperVersion(const QString &installedBuild, const std::shared_ptr<VersionCheck> &check)
{
    // Set before the install, which may outlast the time-out while an administrator is asked, so
    // the timer adds no result of its own.
    check->replied = true;
    // An installed build that is the same or newer stays in place; only an older one is replaced.
    if (compareHelperBuilds(installedBuild, m_bld) != BuildOrder::ascending) {
        check->report(false);
        return;
    }
    if (const auto failure = installUpdate()) {
        writeConsoleLine(failure->description());
        check->report(std::nullopt);
        return;
    }
    check->report(true);
}

std::optional<XPCError> VEKXPC::installUpdate()
{
    // The refusal's answer stands for every later update of this run, without asking.
    if (m_updateRefused) return XPCError::helperInstallation(refusedText);
    std::optional<XPCError> failure = installHelper();
    // Only a refusal is remembered. After any other failure a later update may try, and ask,
    // again.
    if (failure && failure->kind() == XPCError::Kind::helperInstallation && failure->text() == refusedText) m_updateRefused = true;
    return failure;
}

BuildOrder VEKXPC::compareHelperBuilds(const QString &installed, const QString &carried)
{
    QStringList a = installed.split(QLatin1Char('.'));
    QStringList b = carried.split(QLatin1Char('.'));
    // Texts with equally many parts need no padding. Otherwise "1.2" against "1.2.1" becomes
    // "1.2.0" against "1.2.1" and is ascending, while "1.2" against "1.2.0" comes out the same.
    if (a.size() == b.size()) return compareNumeric(installed, carried);
    while (a.size() < b.size()) a.append(QStringLiteral("0"));
    while (b.size() < a.size()) b.append(QStringLiteral("0"));
    return compareNumeric(a.join(QLatin1Char('.')), b.join(QLatin1Char('.')));
}

std::shared_ptr<xpc::Connection> VEKXPC::makeHelperConnection(const HelperConnectionEvents &events)
{
    auto connection = xpc::Connection::machService(vpn::helper::label, xpc::Connection::privileged);
    connection->setRemoteObjectInterface(vpn::helper::protocol);
    // The handlers capture the callbacks alone, not this object, so they stay valid after it is
    // gone.
    connection->setInvalidationHandler([invalidated = events.invalidated] {
        logHelperInvalidated();
        if (invalidated) runOnMainThread(invalidated);
    });
    connection->setInterruptionHandler([interrupted = events.interrupted] {
        if (interrupted) runOnMainThread(interrupted);
    });
    // Comes last, so that an event right after the start finds the interface and both handlers in
    // place.
    connection->resume();
    return connection;
}

void VEKXPC::logHelperInvalidated()
{
    writeConsoleLine(QFileInfo::exists(helperToolPath()) ? QStringLiteral("Unable to connect to Helper although it is installed")
                                                         : QStringLiteral("Helper is not installed"));
}
