/*
 * Turns job files into processes started on demand, around one poll loop in run. loadJobs parses
 * the definitions, and addOrUpdateJob either refreshes a known job or has addJob open its socket;
 * run then polls the sockets of idle jobs together with a signal pipe and the folder watch, and
 * calls start, reapChildren or readJobChanges. The pid in each Job steers this: at 0 the
 * supervisor polls the socket, otherwise the child accepts on it. Signal handlers touch only the
 * pipe and a stop flag, so job state never changes inside a handler.
 */
#include "job_supervisor.h"

#include "xpc/xpc_service.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace launchd {
namespace {

// Both ends are non-blocking: a full pipe cannot hang the handler, and the drain loop in run ends
// once the pipe is empty.
int signalPipe[2] = {-1, -1};
// Never reset, so once a stop was asked for, a later call of run goes straight to stopAll.
volatile sig_atomic_t stopRequested = 0;

// The byte closes a gap: a signal landing after run tested stopRequested but before poll sleeps
// would otherwise go unnoticed, while a readable pipe makes poll return at once. If the pipe is
// full the byte is lost, which does no harm because the pipe is readable already.
void onSignal(int number)
{
    if (number != SIGCHLD) stopRequested = 1;
    // write may change errno, and the interrupted code may be about to read its own.
    const int saved = errno;
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

void say(const QString &line)
{
    const QByteArray text = "zatra-launchd: " + line.toUtf8() + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
}

// Job paths in the file are system paths: they live under the system root.
QString rooted(const QString &path) { return path.isEmpty() ? QString() : xpc::systemPath(path); }

// The label becomes part of the pid file's name under var/run, so it has to pass the same check as
// a service name.
bool isLabel(const QString &label) { return xpc::isServiceName(label); }

// The process runs that program (also one replaced since it started); a zombie runs nothing.
bool runsProgram(pid_t pid, const QString &program)
{
    // readlink adds no terminating zero, so the length it returns bounds the text.
    char target[4096];
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    const ssize_t length = ::readlink(link.constData(), target, sizeof target - 1);
    if (length <= 0) return false;
    const QByteArray running(target, length);
    const QByteArray expected = QFile::encodeName(QDir::cleanPath(program));
    // The kernel appends " (deleted)" to the link once the file was unlinked or replaced, as a
    // reinstall does under a running job.
    return running == expected || running == expected + " (deleted)";
}

// Under a var/run that others can write, a planted link must not redirect the
// write: the old name is removed (unlink never follows a link) and the file made anew.
void writePidFile(const QString &path, pid_t pid)
{
    const QByteArray name = QFile::encodeName(path);
    ::unlink(name.constData());
    // O_EXCL makes the open fail if the name reappeared after the unlink; the job then runs on
    // without a pid file.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        say(QStringLiteral("cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    // Readable by all, whatever the umask: the host reads who serves.
    ::fchmod(fd, 0644);
    const QByteArray text = QByteArray::number(pid) + '\n';
    [[maybe_unused]] const ssize_t written = ::write(fd, text.constData(), size_t(text.size()));
    ::close(fd);
}

} // namespace

// Writes the error text only on failure and never clears it, so the caller passes an empty string.
// On failure the returned job may be partly filled and must not be used.
JobDefinition JobDefinition::fromFile(const QString &path, QString *error)
{
    JobDefinition job;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read ") + path;
        return job;
    }
    QJsonParseError parseError;
    // A root that is an array gives an empty object here without a parse error, so the field
    // checks below have to deal with it.
    const QJsonObject object = QJsonDocument::fromJson(file.readAll(), &parseError).object();
    if (parseError.error != QJsonParseError::NoError) {
        *error = path + QStringLiteral(": ") + parseError.errorString();
        return job;
    }
    job.label = object.value(QStringLiteral("Label")).toString();
    job.program = object.value(QStringLiteral("Program")).toString();
    const QJsonObject services = object.value(QStringLiteral("MachServices")).toObject();
    job.standardOutPath = object.value(QStringLiteral("StandardOutPath")).toString();
    job.standardErrorPath = object.value(QStringLiteral("StandardErrorPath")).toString();
    // A missing or non-numeric value gives 1.0; an explicit 0 is accepted and means no delay
    // between starts.
    job.throttleSeconds = object.value(QStringLiteral("ThrottleInterval")).toDouble(1.0);
    // The order matters: the key is read only after the size is known to be 1, since an empty
    // object has no first entry. serviceName is set only when all checks passed.
    if (!isLabel(job.label)) *error = path + QStringLiteral(": no valid Label");
    else if (!job.program.startsWith(QLatin1Char('/'))) *error = path + QStringLiteral(": Program is not an absolute path");
    else if (services.size() != 1 || !xpc::isServiceName(services.begin().key()))
        *error = path + QStringLiteral(": needs exactly one valid MachServices name");
    else if (job.throttleSeconds < 0) *error = path + QStringLiteral(": ThrottleInterval is negative");
    else job.serviceName = services.begin().key();
    return job;
}

JobSupervisor::JobSupervisor()
{
    // The pipe belongs to the process, so a second supervisor reuses it. It must exist before the
    // handlers are installed, as they write to it.
    if (signalPipe[0] < 0) ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_NOCLDSTOP keeps a job that is merely stopped from waking the loop; only ended children
    // matter here.
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    for (const int number : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

JobSupervisor::~JobSupervisor()
{
    stopAll();
    if (m_watchFd >= 0) ::close(m_watchFd);
}

QString JobSupervisor::jobsFolder() { return xpc::systemPath(QStringLiteral("Library/LaunchDaemons")); }

bool JobSupervisor::watchJobs()
{
    // An install adds its job file while the supervisor runs: it is served without a restart.
    QDir().mkpath(jobsFolder());
    // Called before loadJobs, this leaves no gap: a file that arrives while the folder is being
    // read is still queued as an event.
    m_watchFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Both events mean a finished file, either closed after writing or renamed into place.
    // Deletions are not watched, so a job whose file is removed stays served until the supervisor
    // ends.
    if (m_watchFd < 0 || ::inotify_add_watch(m_watchFd, QFile::encodeName(jobsFolder()).constData(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        say(QStringLiteral("cannot watch %1: %2").arg(jobsFolder(), QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    return true;
}

void JobSupervisor::loadJobs()
{
    const QDir folder(jobsFolder());
    // Sorted by name, so when two files carry the same label and service, the later name wins.
    for (const QString &name : folder.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        QString error;
        const JobDefinition job = JobDefinition::fromFile(folder.filePath(name), &error);
        if (!error.isEmpty()) {
            // One bad file is reported and skipped; the others are still served.
            say(error);
            continue;
        }
        addOrUpdateJob(job);
    }
}

void JobSupervisor::addOrUpdateJob(const JobDefinition &definition)
{
    const auto known =
        std::find_if(m_jobs.begin(), m_jobs.end(), [&](const auto &job) { return job->definition.label == definition.label; });
    if (known == m_jobs.end()) {
        addJob(definition);
        return;
    }
    Job &job = **known;
    // The open socket is bound to the old service's path, so the whole new definition is refused,
    // including any other changed field.
    if (job.definition.serviceName != definition.serviceName) {
        say(QStringLiteral("%1 now names another service; restart zatra-launchd to serve it").arg(definition.label));
        return;
    }
    // A reinstalled job: a running instance keeps running, the next start uses the new definition.
    job.definition = definition;
}

void JobSupervisor::readJobChanges()
{
    // The events themselves are not examined: a burst of them leads to one full reload. The queue
    // is emptied before loading, so a change made during the load raises a new event.
    char events[4096];
    bool changed = false;
    while (::read(m_watchFd, events, sizeof events) > 0) changed = true;
    if (changed) loadJobs();
}

// On false nothing is kept, so the label stays unknown and the next change in the folder tries it
// again.
bool JobSupervisor::addJob(const JobDefinition &definition)
{
    auto job = std::make_unique<Job>();
    job->definition = definition;
    job->socketPath = xpc::serviceSocketPath(definition.serviceName);
    job->pidPath = xpc::systemPath(QStringLiteral("var/run/") + definition.label + QStringLiteral(".pid"));
    endStaleInstance(*job);
    if (!openSocket(*job)) return false;
    say(QStringLiteral("%1 listens on %2").arg(definition.label, job->socketPath));
    m_jobs.push_back(std::move(job));
    return true;
}

// The supervisor only listens and never accepts: a connection waits in the backlog until the job
// takes it from the inherited descriptor.
bool JobSupervisor::openSocket(Job &job)
{
    QDir().mkpath(QFileInfo(job.socketPath).path());
    // Bound under a temporary name and moved into place once listening, so a
    // client never finds a socket that refuses it.
    const QByteArray path = QFile::encodeName(job.socketPath);
    const QByteArray staging = path + ".new";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The longer temporary name is what must fit, with its terminating zero. With the 108 bytes
    // Linux gives sun_path, the staging path may have 107 bytes and the final one 103.
    if (size_t(staging.size()) >= sizeof address.sun_path) {
        say(QStringLiteral("socket path too long: ") + job.socketPath);
        return false;
    }
    std::memcpy(address.sun_path, staging.constData(), size_t(staging.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::unlink(staging.constData());
    // Anyone may knock; the service itself decides whom it answers. The mode
    // comes with bind (through the umask), not from a chmod of a name that may be swapped.
    const mode_t savedMask = ::umask(0111);
    // A socket is created with mode 0777 less the umask, here 0666, which lets every user connect.
    // The umask is process-wide and is restored right after.
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::umask(savedMask);
    if (!bound || ::listen(fd, 128) != 0) {
        say(QStringLiteral("cannot listen on %1: %2").arg(job.socketPath, QString::fromLocal8Bit(std::strerror(errno))));
        if (fd >= 0) ::close(fd);
        return false;
    }
    // The socket stays bound to the same inode under its new name, and the rename replaces an old
    // socket file in one step.
    if (::rename(staging.constData(), path.constData()) != 0) {
        ::close(fd);
        ::unlink(staging.constData());
        return false;
    }
    job.listeningFd = fd;
    return true;
}

void JobSupervisor::start(Job &job)
{
    const JobDefinition &d = job.definition;
    const QByteArray program = QFile::encodeName(rooted(d.program));
    // An unset path stays empty through rooted, and the child then keeps the supervisor's own
    // output.
    const QByteArray outPath = QFile::encodeName(rooted(d.standardOutPath));
    const QByteArray errPath = QFile::encodeName(rooted(d.standardErrorPath));
    if (!outPath.isEmpty()) QDir().mkpath(QFileInfo(QFile::decodeName(outPath)).path());
    if (!errPath.isEmpty()) QDir().mkpath(QFileInfo(QFile::decodeName(errPath)).path());

    // Everything the child needs is made before the fork.
    std::vector<QByteArray> environment;
    for (char **entry = environ; *entry; ++entry) {
        // An inherited entry is dropped so that the job does not find the variable twice.
        if (std::strncmp(*entry, "ZATRA_LAUNCH_FD=", 16) != 0) environment.emplace_back(*entry);
    }
    environment.emplace_back("ZATRA_LAUNCH_FD=3");
    std::vector<char *> envp;
    // Pointers are taken only once the list is complete; the list has to stay unchanged until
    // execve.
    for (QByteArray &entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    QByteArray argv0 = program;
    char *argv[] = {argv0.data(), nullptr};
    const int listeningFd = job.listeningFd;

    // Set before the fork, so a failed fork is throttled like a job that exits at once, instead of
    // being retried on every pass.
    job.lastStart = std::chrono::steady_clock::now();
    job.started = true;
    const pid_t pid = ::fork();
    if (pid < 0) {
        say(QStringLiteral("cannot start %1: %2").arg(d.label, QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Ignored signals stay ignored across execve, so without this the job would inherit the
        // supervisor's ignored SIGPIPE.
        for (const int number : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGPIPE}) std::signal(number, SIG_DFL);
        // The socket was opened close-on-exec. dup2 gives a copy without that flag, but onto the
        // same number it does nothing, so there the flag is cleared by hand.
        if (listeningFd == 3) ::fcntl(3, F_SETFD, 0);
        else if (::dup2(listeningFd, 3) < 0) ::_exit(126);
        const int in = ::open("/dev/null", O_RDONLY);
        if (in >= 0) ::dup2(in, 0);
        // The log names what the helper was told: only root reads it, also a file an older run made 0644.
        const auto redirect = [](const QByteArray &target, int fd) {
            if (target.isEmpty()) return;
            // Appending keeps earlier logs and lets both outputs share one file without
            // overwriting each other. If the open fails, the job still starts with the inherited
            // output.
            const int file = ::open(target.constData(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (file < 0) return;
            ::fchmod(file, 0600);
            ::dup2(file, fd);
        };
        redirect(outPath, 1);
        redirect(errPath, 2);
        ::execve(program.constData(), argv, envp.data());
        ::_exit(127);
    }
    // A child that has already ended is not lost: it stays a zombie until reapChildren runs from
    // the loop, and by then the pid is recorded.
    job.pid = pid;
    writePidFile(job.pidPath, pid);
    say(QStringLiteral("started %1 (pid %2)").arg(d.label).arg(pid));
}

void JobSupervisor::endStaleInstance(const Job &job)
{
    QFile file(job.pidPath);
    if (!file.open(QIODevice::ReadOnly)) return;
    // An empty or garbled file gives 0. The check below matters because kill with 0 or a negative
    // number signals whole process groups, and 1 is init.
    const pid_t pid = pid_t(file.read(32).trimmed().toLongLong());
    file.close();
    const QString program = rooted(job.definition.program);
    if (pid <= 1 || !runsProgram(pid, program)) return;
    // A supervisor killed outright left its job running: a second instance must not start beside it.
    say(QStringLiteral("ending %1 (pid %2) left by an earlier supervisor").arg(job.definition.label).arg(pid));
    ::kill(pid, SIGTERM);
    // The process is no child of this supervisor, so waitpid cannot be used and /proc is polled
    // instead: 200 times 10 ms, about 2 seconds, before SIGKILL.
    for (int waited = 0; waited < 200 && runsProgram(pid, program); ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (runsProgram(pid, program)) ::kill(pid, SIGKILL);
    for (int waited = 0; waited < 200 && runsProgram(pid, program); ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    QFile::remove(job.pidPath);
}

void JobSupervisor::reapChildren()
{
    for (;;) {
        int status = 0;
        // Several exits may arrive as one SIGCHLD, so this collects until none is left. It takes
        // any child of the process; one that belongs to no job is dropped silently.
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid <= 0) return;
        for (const auto &job : m_jobs) {
            if (job->pid != pid) continue;
            job->pid = 0;
            QFile::remove(job->pidPath);
            say(WIFSIGNALED(status)
                    ? QStringLiteral("%1 (pid %2) ended by signal %3").arg(job->definition.label).arg(pid).arg(WTERMSIG(status))
                    : QStringLiteral("%1 (pid %2) exited with status %3").arg(job->definition.label).arg(pid).arg(WEXITSTATUS(status)));
        }
    }
}

int JobSupervisor::run()
{
    using namespace std::chrono;
    while (!stopRequested) {
        // The first two entries are fixed, so watched[i] belongs to fds[i + 2]. Without a folder
        // watch the descriptor is -1, which poll skips.
        std::vector<pollfd> fds{{signalPipe[0], POLLIN, 0}, {m_watchFd, POLLIN, 0}};
        std::vector<Job *> watched;
        int timeoutMs = -1;
        const auto now = steady_clock::now();
        for (const auto &job : m_jobs) {
            // While the job runs, it accepts on the socket itself.
            if (job->pid != 0) continue;
            const auto ready = job->lastStart + duration_cast<steady_clock::duration>(duration<double>(job->definition.throttleSeconds));
            // A throttled job's socket is left out of the poll, since a waiting client would make
            // it return at once again and again. Started at 10.0 s with an interval of 1 and ended
            // at 10.2 s, the job gives a wait of about 801 ms.
            if (job->started && now < ready) {
                // The added millisecond makes up for the truncation; with 0.4 ms left the timeout
                // would otherwise be 0 and the loop would spin.
                const int wait = int(duration_cast<milliseconds>(ready - now).count()) + 1;
                timeoutMs = timeoutMs < 0 ? wait : std::min(timeoutMs, wait);
                continue;
            }
            fds.push_back({job->listeningFd, POLLIN, 0});
            watched.push_back(job.get());
        }
        // After EINTR no entry counts as ready, and the pass still reaps. On any other error the
        // jobs are stopped by the destructor.
        if (::poll(fds.data(), nfds_t(fds.size()), timeoutMs) < 0 && errno != EINTR) return 1;
        if (fds[0].revents & POLLIN) {
            char drained[64];
            // Drained before reaping: a child that ends in between leaves a new byte for the next
            // poll.
            while (::read(signalPipe[0], drained, sizeof drained) > 0) {}
        }
        reapChildren();
        // Checked again after the wait, so that a client arriving together with the stop signal
        // starts nothing.
        if (stopRequested) break;
        for (size_t i = 0; i < watched.size(); ++i) {
            if ((fds[i + 2].revents & POLLIN) && watched[i]->pid == 0) start(*watched[i]);
        }
        // Comes last because it may add jobs, which join the poll list on the next pass.
        if (fds[1].revents & POLLIN) readJobChanges();
    }
    stopAll();
    return 0;
}

// Runs at the end of run and again in the destructor; the second call finds each pid at 0 and each
// descriptor at -1 and does nothing.
void JobSupervisor::stopAll()
{
    for (const auto &job : m_jobs) {
        if (job->pid != 0) ::kill(job->pid, SIGTERM);
    }
    // All jobs share one grace period of about 2 seconds, since each got its SIGTERM before the
    // wait began.
    for (int waited = 0; waited < 200; ++waited) {
        reapChildren();
        bool running = false;
        for (const auto &job : m_jobs) running = running || job->pid != 0;
        if (!running) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const auto &job : m_jobs) {
        if (job->pid != 0) {
            ::kill(job->pid, SIGKILL);
            ::waitpid(job->pid, nullptr, 0);
            job->pid = 0;
            QFile::remove(job->pidPath);
        }
        if (job->listeningFd >= 0) {
            ::close(job->listeningFd);
            job->listeningFd = -1;
            QFile::remove(job->socketPath);
        }
    }
}

} // namespace launchd
