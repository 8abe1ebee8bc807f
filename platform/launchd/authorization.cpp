#include "authorization.h"

#include "base/system_root.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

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

// A zatra-bless that pkexec started as root once an administrator approved;
// it waits for the one install request on its input.
class PrivilegedInstaller : public Grant {
public:
    explicit PrivilegedInstaller(std::unique_ptr<QProcess> process) : m_process(std::move(process)) {}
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
        m_process->write(QJsonDocument(request.toJson()).toJson(QJsonDocument::Compact) + '\n');
        m_process->closeWriteChannel();
        m_process->waitForFinished(60000);
        const QString answer = QString::fromUtf8(m_process->readAllStandardOutput()).trimmed();
        if (answer == QLatin1String("ok")) return std::nullopt;
        if (answer.startsWith(QLatin1String("error: "))) return answer.mid(7);
        return QStringLiteral("the approved installer gave no answer");
    }

private:
    std::unique_ptr<QProcess> m_process;
};

class PolkitApprover : public Approver {
public:
    PolkitApprover(QString pkexec, QString installer) : m_pkexec(std::move(pkexec)), m_installer(std::move(installer)) {}

    std::unique_ptr<Grant> approve(const QString &right, bool interaction) override
    {
        if (right != blessRight || !interaction) return nullptr;
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::SeparateChannels);
        // pkexec asks for an administrator (its agent shows the prompt) and ends at once when refused.
        process->start(m_pkexec, {m_installer, QStringLiteral("--serve")});
        if (!process->waitForStarted(10000)) return nullptr;
        while (!process->canReadLine()) {
            if (process->state() == QProcess::NotRunning || !process->waitForReadyRead(-1)) {
                if (process->canReadLine()) break;
                return nullptr;
            }
        }
        if (process->readLine().trimmed() != "approved") return nullptr;
        return std::make_unique<PrivilegedInstaller>(std::move(process));
    }

private:
    QString m_pkexec;
    QString m_installer;
};

} // namespace

std::unique_ptr<Grant> FixedApprover::approve(const QString &right, bool)
{
    if (right != blessRight || !m_approves) return nullptr;
    return std::make_unique<OwnRights>();
}

std::shared_ptr<Approver> Approver::forThisProcess(const QString &bundleContents)
{
    const QByteArray fixed = qgetenv("ZATRA_HELPER_APPROVAL");
    if (fixed == "yes" || fixed == "no") return std::make_shared<FixedApprover>(fixed == "yes");
    if (::geteuid() == 0) return std::make_shared<RootApprover>();
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    const QString installer = QDir::cleanPath(bundleContents + QStringLiteral("/MacOS/zatra-bless"));
    if (pkexec.isEmpty() || !QFileInfo(installer).isExecutable()) return nullptr;
    return std::make_shared<PolkitApprover>(pkexec, installer);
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
    return grant->bless(BlessRequest{label, QDir::cleanPath(appBundle), ::getuid(), platform::systemRoot()});
}

} // namespace launchd
