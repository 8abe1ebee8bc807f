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
    // Watched before the first read, so a job installed meanwhile is not missed.
    if (!supervisor.watchJobs()) return 1;
    supervisor.loadJobs();
    if (!readyFile.isEmpty()) {
        QFile ready(readyFile);
        if (ready.open(QIODevice::WriteOnly | QIODevice::Truncate)) ready.write("ready\n");
    }
    return supervisor.run();
}
