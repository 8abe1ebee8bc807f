#include "authorization.h"

#include "base/system_root.h"
#include "trusted_file.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

#include <cstdio>

#include <unistd.h>

namespace launchd {
namespace {

// Installs with the rights this process already has.
class OwnRights : public Grant {
public:
    std::optional<QString> bless(const BlessRequest &request) override { return blessJob(request); }
};

class RootApprover : public Approver {
public:
    std::unique_ptr<Grant> approve(const QString &right, bool) override
    {
        if (right != blessRight || ::geteuid() != 0) return nullptr;
        return std::make_unique<OwnRights>();
    }
};

// A zatra-bless started for one install (as root through pkexec once an
// administrator approved, or with the caller's own rights); it waits for the
// request its command line names on its input.
class PrivilegedInstaller : public Grant {
public:
    PrivilegedInstaller(std::unique_ptr<QProcess> process, QString version) : m_process(std::move(process)), m_version(std::move(version))
    {}
    ~PrivilegedInstaller() override
    {
        if (m_process->state() == QProcess::NotRunning) return;
        m_process->closeWriteChannel();
        if (!m_process->waitForFinished(2000)) m_process->kill();
        m_process->waitForFinished(2000);
    }

    std::optional<QString> bless(const BlessRequest &request) override
    {
        if (m_process->state() == QProcess::NotRunning) return QStringLiteral("the approved installer has already ended");
        BlessRequest sent = request;
        sent.version = m_version;
        m_process->write(QJsonDocument(sent.toJson()).toJson(QJsonDocument::Compact) + '\n');
        m_process->closeWriteChannel();
        m_process->waitForFinished(60000);
        const QString answer = QString::fromUtf8(m_process->readAllStandardOutput()).trimmed();
        if (answer == QLatin1String("ok")) return std::nullopt;
        if (answer.startsWith(QLatin1String("error: "))) return answer.mid(7);
        return QStringLiteral("the approved installer gave no answer");
    }

private:
    std::unique_ptr<QProcess> m_process;
    QString m_version;
};

// What starts the installer: for the installed app at the machine's root,
// pkexec with the installed root-owned zatra-bless (the polkit policy names
// that path); for any other bundle or system root, the bundle's own copy with
// the caller's rights, which cannot write where only root may.
struct InstallerCommand {
    QString pkexec;
    QString installer;
    QString bundle;
    QString version;
    bool mustBeRoots = false;
};

class InstallerApprover : public Approver {
public:
    explicit InstallerApprover(InstallerCommand command) : m_command(std::move(command)) {}

    std::unique_ptr<Grant> approve(const QString &right, bool interaction) override
    {
        if (right != blessRight || !interaction) return nullptr;
        if (m_command.mustBeRoots) {
            // What runs as root must be a file no one but root can change, along its whole path.
            const helper::OpenedFile trusted = helper::openTrusted(m_command.installer, helper::TrustedOwners{{uid_t(0)}});
            if (!trusted.file.isOpen()) {
                std::fprintf(stdout, "The helper installer cannot be used: %s\n", qPrintable(trusted.error));
                std::fflush(stdout);
                return nullptr;
            }
            if (m_command.pkexec.isEmpty()) return nullptr;
        }
        QStringList arguments{m_command.installer, QStringLiteral("--serve"), m_command.bundle, m_command.version};
        QString program = m_command.pkexec;
        if (program.isEmpty()) program = arguments.takeFirst();
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::SeparateChannels);
        // pkexec asks for an administrator (its agent shows the prompt) and ends at once when refused.
        process->start(program, arguments);
        if (!process->waitForStarted(10000)) return nullptr;
        while (!process->canReadLine()) {
            if (process->state() == QProcess::NotRunning || !process->waitForReadyRead(-1)) {
                if (process->canReadLine()) break;
                return nullptr;
            }
        }
        if (process->readLine().trimmed() != "approved") return nullptr;
        return std::make_unique<PrivilegedInstaller>(std::move(process), m_command.version);
    }

private:
    InstallerCommand m_command;
};

} // namespace

std::unique_ptr<Grant> FixedApprover::approve(const QString &right, bool)
{
    if (right != blessRight || !m_approves) return nullptr;
    return std::make_unique<OwnRights>();
}

std::shared_ptr<Approver> Approver::forThisProcess(const QString &bundleContents, const QString &helperBuild)
{
    const QByteArray fixed = qgetenv("ZATRA_HELPER_APPROVAL");
    if (fixed == "yes" || fixed == "no") return std::make_shared<FixedApprover>(fixed == "yes");
    if (::geteuid() == 0) return std::make_shared<RootApprover>();
    const QString bundle = QDir::cleanPath(bundleContents + QStringLiteral("/.."));
    InstallerCommand command{{}, {}, bundle, helperBuild, platform::atMachineRoot() && bundle == platform::installedAppBundle()};
    if (command.mustBeRoots) {
        command.pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
        command.installer = QDir::cleanPath(platform::machineRoot() + QStringLiteral(ZATRA_BLESS_PATH));
    } else {
        command.installer = QDir::cleanPath(bundleContents + QStringLiteral("/MacOS/zatra-bless"));
        if (!QFileInfo(command.installer).isExecutable()) return nullptr;
    }
    return std::make_shared<InstallerApprover>(std::move(command));
}

std::unique_ptr<Authorization> Authorization::create(std::shared_ptr<Approver> approver, unsigned)
{
    if (!approver) return nullptr;
    return std::unique_ptr<Authorization>(new Authorization(std::move(approver)));
}

bool Authorization::extend(const QString &right, unsigned flags)
{
    if (grant(right)) return true;
    if (!(flags & extendRights)) return false;
    auto granted = m_approver->approve(right, (flags & interactionAllowed) != 0);
    if (!granted) return false;
    m_grant = std::move(granted);
    return true;
}

void Authorization::free() { m_grant.reset(); }

std::optional<QString> jobBless(Domain, const QString &label, const QString &appBundle, const Authorization &authorization)
{
    Grant *grant = authorization.grant(blessRight);
    if (!grant) return QStringLiteral("the authorization does not hold the right to install a helper");
    return grant->bless(BlessRequest{label, QDir::cleanPath(appBundle), ::getuid(), platform::systemRoot(), {}});
}

} // namespace launchd
