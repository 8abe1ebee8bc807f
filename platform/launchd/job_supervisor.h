#pragma once

#include <QString>

#include <chrono>
#include <memory>
#include <vector>

#include <sys/types.h>

namespace launchd {

// One launch daemon: the program, the service socket it answers, where its
// output goes. Read from <system root>/Library/LaunchDaemons/<label>.json.
struct JobDefinition {
    QString label;
    QString program;     // absolute, under the system root
    QString serviceName; // the one key of "MachServices"
    QString standardOutPath;
    QString standardErrorPath;
    double throttleSeconds = 1.0;

    // Empty error text when the file describes a job.
    static JobDefinition fromFile(const QString &path, QString *error);
};

// Listens on each job's socket and starts the job when a client comes while
// it is not running, handing it the listening socket as fd 3. A job that
// exits is started again only when the next client comes. Job files added or
// replaced while it runs are served from then on.
class JobSupervisor {
public:
    JobSupervisor();
    ~JobSupervisor();

    // Watches <system root>/Library/LaunchDaemons (made when missing); false when it cannot.
    bool watchJobs();
    // Serves the jobs of that folder, taking over changed definitions of known ones.
    void loadJobs();
    bool addJob(const JobDefinition &job);
    // Serves until SIGTERM, SIGINT or SIGHUP, then stops the jobs it started.
    int run();

private:
    struct Job {
        JobDefinition definition;
        QString socketPath;
        QString pidPath;
        int listeningFd = -1;
        pid_t pid = 0;
        std::chrono::steady_clock::time_point lastStart{};
        bool started = false;
    };

    static QString jobsFolder();
    void addOrUpdateJob(const JobDefinition &definition);
    // Ends the job's program when its pid file names a live process running it.
    static void endStaleInstance(const Job &job);
    void readJobChanges();
    bool openSocket(Job &job);
    void start(Job &job);
    void reapChildren();
    void stopAll();

    std::vector<std::unique_ptr<Job>> m_jobs;
    int m_watchFd = -1;
};

} // namespace launchd
