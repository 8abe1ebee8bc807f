// zatra-bless --serve BUNDLE VERSION: the install step, run as root through
// pkexec once an administrator approved the command line that names the
// bundle and the helper build. Says "approved", takes one install request (a
// JSON line) on its input, installs it only when it names that bundle and
// build, and answers "ok" or "error: <why>".
#include "base/system_root.h"
#include "job_bless.h"
#include "protocol/helper_protocol.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

int answer(const std::optional<QString> &failure)
{
    const QByteArray text = failure ? "error: " + failure->toUtf8().replace('\n', ' ') : QByteArray("ok");
    std::printf("%s\n", text.constData());
    return failure ? 1 : 0;
}

// Under pkexec nothing of the request but what the administrator saw is
// believed: the caller is the user pkexec ran this for, the label the
// built-in one and the system root the machine's own (pkexec clears the
// environment, so only a test process can point it elsewhere).
std::optional<QString> applyPkexecRules(launchd::BlessRequest *request)
{
    const QByteArray caller = qgetenv("PKEXEC_UID");
    if (caller.isNull()) return std::nullopt;
    bool known = false;
    const uint uid = caller.toUInt(&known);
    if (!known) return QStringLiteral("PKEXEC_UID names no user");
    request->caller = uid_t(uid);
    request->label = helper_protocol::serviceName;
    request->systemRoot = platform::machineRoot();
    return std::nullopt;
}

bool hasControlCharacter(const QString &text)
{
    // Line breaks and direction overrides as well: each can make the prompt read otherwise.
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        const QChar::Category category = c.category();
        return category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Separator_Line
               || category == QChar::Separator_Paragraph;
    });
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4 || std::strcmp(argv[1], "--serve") != 0) {
        std::fprintf(stderr, "usage: zatra-bless --serve BUNDLE VERSION (run by the app through pkexec)\n");
        return 2;
    }
    const QString bundle = QDir::cleanPath(QFile::decodeName(argv[2]));
    const QString version = QString::fromUtf8(argv[3]);
    // The administrator saw these texts in the prompt: one that could hide a line of it is not approved.
    if (hasControlCharacter(bundle) || hasControlCharacter(version)) {
        std::printf("error: the bundle path or build holds a control character\n");
        return 1;
    }
    std::printf("approved\n");
    std::fflush(stdout);
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly)) return 1;
    auto request = launchd::BlessRequest::fromJson(QJsonDocument::fromJson(input.readLine(64 * 1024)).object());
    if (!request) return answer(QStringLiteral("the install request is not readable"));
    if (QDir::cleanPath(request->appBundle) != bundle || request->version != version)
        return answer(QStringLiteral("the install request is not the one approved (%1, build %2)").arg(bundle, version));
    if (const auto failure = applyPkexecRules(&*request)) return answer(failure);
    return answer(launchd::blessJob(*request));
}
