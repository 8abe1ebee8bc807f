// zatra-bless: the install step run as root through pkexec once an
// administrator approved. Says "approved", takes one install request (a JSON
// line) on its input and answers "ok" or "error: <why>".
#include "job_bless.h"

#include <QFile>
#include <QJsonDocument>
#include <QTextStream>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc != 2 || std::strcmp(argv[1], "--serve") != 0) {
        std::fprintf(stderr, "usage: zatra-bless --serve (run by the app through pkexec)\n");
        return 2;
    }
    std::printf("approved\n");
    std::fflush(stdout);
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly)) return 1;
    auto request = launchd::BlessRequest::fromJson(QJsonDocument::fromJson(input.readLine(64 * 1024)).object());
    if (!request) {
        std::printf("error: the install request is not readable\n");
        return 1;
    }
    // The user pkexec ran this for, not what the request says, may call the helper.
    const QByteArray caller = qgetenv("PKEXEC_UID");
    bool known = false;
    const uint uid = caller.toUInt(&known);
    if (known) request->caller = uid_t(uid);
    const auto failure = launchd::blessJob(*request);
    const QByteArray answer = failure ? "error: " + failure->toUtf8().replace('\n', ' ') : QByteArray("ok");
    std::printf("%s\n", answer.constData());
    return failure ? 1 : 0;
}
