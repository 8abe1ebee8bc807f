#pragma once

#include "job_bless.h"

#include <QString>

#include <memory>
#include <optional>

namespace launchd {

// The one right an install needs.
inline const QString blessRight = QStringLiteral("com.apple.ServiceManagement.blesshelper");

// A right an approver gave: it runs installs with the rights it stands for.
class Grant {
public:
    virtual ~Grant() = default;
    virtual std::optional<QString> bless(const BlessRequest &request) = 0;
};

// Answers whether an install may go ahead. Blocks while it asks.
class Approver {
public:
    virtual ~Approver() = default;
    // None when refused; interaction false means no one may be asked.
    virtual std::unique_ptr<Grant> approve(const QString &right, bool interaction) = 0;

    // ZATRA_HELPER_APPROVAL "yes" or "no" (tests, the demo): that fixed answer,
    // for installs with this process's own rights only. Otherwise root
    // approves itself. At the machine's root a user is asked for an
    // administrator through polkit's pkexec, which runs the installed
    // zatra-bless (ZATRA_BLESS_PATH) as root, and only while that file and
    // every folder above it are root's and writable by no one else; under any
    // other system root the bundle's zatra-bless runs with the user's own
    // rights. The installer's command line names the bundle and the helper
    // build. None when no one can be asked.
    static std::shared_ptr<Approver> forThisProcess(const QString &bundleContents, const QString &helperBuild);
};

// A fixed answer; "yes" installs with this process's own rights.
class FixedApprover : public Approver {
public:
    explicit FixedApprover(bool approves) : m_approves(approves) {}
    std::unique_ptr<Grant> approve(const QString &right, bool interaction) override;

private:
    bool m_approves;
};

// An authorization reference: made empty, then extended by the right an approver gives.
class Authorization {
public:
    enum Flag : unsigned { interactionAllowed = 1, extendRights = 2, preAuthorize = 16 };

    // With no rights yet; none without an approver to ask.
    static std::unique_ptr<Authorization> create(std::shared_ptr<Approver> approver, unsigned flags);
    // Asks the approver for the right; false when refused (the reference keeps what it had).
    bool extend(const QString &right, unsigned flags);
    // Ends what the rights hold (a privileged installer waiting for work).
    void free();

    Grant *grant(const QString &right) const { return right == blessRight ? m_grant.get() : nullptr; }

private:
    explicit Authorization(std::shared_ptr<Approver> approver) : m_approver(std::move(approver)) {}
    std::shared_ptr<Approver> m_approver;
    std::unique_ptr<Grant> m_grant;
};

enum class Domain { systemLaunchd };

// Installs the bundle's helper for this user into the system root
// (ZATRA_SYSTEM_ROOT) with the authorization's install right; gives the
// error description, none when the supervisor serves the new helper.
std::optional<QString> jobBless(Domain domain, const QString &label, const QString &appBundle, const Authorization &authorization);

} // namespace launchd
