#pragma once

#include "helper_link.h"

#include <QString>

#include <memory>

namespace xpc {
class Connection;
}

// The host's client of the privileged helper: opens the privileged
// connection to its service and hands its proxy to VPNPlugin. Installing the
// helper and checking its version come with the installer; until then the
// install fails and the version check reports nothing.
class VEKXPC : public HelperLink {
public:
    // Reads the carried helper's version texts from the bundle's information file.
    VEKXPC();

    HelperConnectResult connectToHelper(const HelperConnectionEvents &events) override;
    std::optional<XPCError> reinstallHelper() override { return installHelper(); }

    QString ver() const { return m_ver; }
    QString bld() const { return m_bld; }

    // <system root>/Library/PrivilegedHelperTools/com.orvanta.app.helper
    static QString helperToolPath();

protected:
    // Installs the helper; the error is the connect's failure.
    virtual std::optional<XPCError> installHelper();
    std::shared_ptr<xpc::Connection> makeHelperConnection(const HelperConnectionEvents &events);
    static void logHelperInvalidated();

private:
    QString m_ver;
    QString m_bld;
};
