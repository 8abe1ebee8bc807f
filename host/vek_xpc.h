#pragma once

#include "helper_link.h"

#include <QString>

#include <memory>

namespace xpc {
class Connection;
}
namespace launchd {
class Approver;
}

// The order of an installed helper's build against the carried one.
enum class BuildOrder { ascending, same, descending };

// The host's client of the privileged helper: installs it when missing or
// older than the one the bundle carries, opens the privileged connection to
// its service and hands its proxy to VPNPlugin. Runs on the main thread; an
// install blocks it while the approver asks.
class VEKXPC : public HelperLink, public std::enable_shared_from_this<VEKXPC> {
public:
    // Reads the carried helper's version texts from the bundle's information
    // file; installs ask the approver (by default the one for this process).
    explicit VEKXPC(std::shared_ptr<launchd::Approver> approver = nullptr);

    HelperConnectResult connectToHelper(const HelperConnectionEvents &events) override;
    // Asks the helper for its build; none when it has not answered within 5 seconds (a later answer still reports).
    void checkHelperVersion(std::shared_ptr<HelperProxy> proxy, std::function<void(std::optional<bool>)> report) override;
    // A refused update (this one or the version check's) is not asked again before the app's next start.
    std::optional<XPCError> reinstallHelper() override { return installUpdate(); }

    QString ver() const { return m_ver; }
    QString bld() const { return m_bld; }

    // Splits at ".", pads the shorter with "0" parts, compares runs of digits by value.
    static BuildOrder compareHelperBuilds(const QString &installed, const QString &carried);

    // <system root>/Library/PrivilegedHelperTools/com.orvanta.app.helper
    static QString helperToolPath();

protected:
    // Installs the helper; the error is the connect's failure.
    virtual std::optional<XPCError> installHelper();
    std::shared_ptr<xpc::Connection> makeHelperConnection(const HelperConnectionEvents &events);
    static void logHelperInvalidated();

private:
    struct VersionCheck;
    // installHelper() for an update, unless the user refused one in this run.
    std::optional<XPCError> installUpdate();
    void handleHelperVersion(const QString &installedBuild, const std::shared_ptr<VersionCheck> &check);

    QString m_ver;
    QString m_bld;
    std::shared_ptr<launchd::Approver> m_approver;
    bool m_updateRefused = false;
};
