// zatra-launchd: starts launch daemons on demand under the system root.
#include "job_supervisor.h"

#include <QFile>
#include <QString>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    QString readyFile;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ready-file") == 0 && i + 1 < argc) {
            readyFile = QFile::decodeName(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: zatra-launchd [--ready-file PATH]\n");
            return 2;
        }
    }
    launchd::JobSupervisor supervisor;
    if (!supervisor.loadJobs()) {
        std::fprintf(stderr, "zatra-launchd: no job to serve\n");
        return 1;
    }
    if (!readyFile.isEmpty()) {
        QFile ready(readyFile);
        if (ready.open(QIODevice::WriteOnly | QIODevice::Truncate)) ready.write("ready\n");
    }
    return supervisor.run();
}
