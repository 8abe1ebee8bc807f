// Whole-process start-up: zatra against a bare Qt Widgets window of the same
// size, each program started anew for every run, the three kinds of run in
// turn within each round:
// - bare window: its first frame;
// - zatra first frame: the window on screen with its launch background;
// - zatra first page: the launch finished and its first page painted, against
//   the demo service on loopback with one live host, the consent stored in
//   the run's throw-away preferences and no stored user.
// The time is taken when the program marks the moment on a pipe (ZATRA_ENGINE_MARK_FD),
// so its own exit does not count; it must still end by itself afterwards.
// zatra marks more moments on the way (the window's launch background, App
// loaded and started, the keyring's first answer, the first request): the
// first-page runs' medians of each are printed as the start-up's timeline.
// Every run has a time limit (ZATRA_BENCH_RUN_LIMIT_S, default 20 s): a run
// that does not end is killed and fails its benchmark instead of hanging.
#include "devserver/country_lookup_service.h"
#include "devserver/demo_service.h"
#include "devserver/dev_server.h"
#include "devserver/host_service.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Program {
    std::string name;
    std::string path;
    // The engine's quit switch; empty for the bare window, which quits on its own.
    std::string quitSwitch;
    // The line the program marks the measured moment with.
    std::string marker;
};

struct Setup {
    fs::path home;
    std::unique_ptr<devserver::Server> service;
    std::vector<std::string> environment;
    std::chrono::seconds limit{20};
    std::map<std::string, std::vector<double>> runsMs;
    // Each moment the first-page runs marked, in the order of the first run.
    std::vector<std::string> momentOrder;
    std::map<std::string, std::vector<double>> momentsMs;
} g_setup;

bool g_failed = false;
Program g_bare;
Program g_zatraFrame;
Program g_zatraPage;

void writeFile(const fs::path &path, const std::string &text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// The children's environment: ours, with a private home, the demo service's
// settings and a system root of the run's own.
std::vector<std::string> childEnvironment(const fs::path &home, const fs::path &settings)
{
    const std::map<std::string, std::string> replaced{
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", (home / ".config").string()},
        {"XDG_DATA_HOME", (home / ".local/share").string()},
        {"XDG_CACHE_HOME", (home / ".cache").string()},
        {"ZATRA_SETTINGS", settings.string()},
        {"ZATRA_SYSTEM_ROOT", (home / "root").string()},
        {"ZATRA_HELPER_APPROVAL", "no"},
    };
    std::vector<std::string> out;
    for (char **entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        if (!replaced.count(name) && name.rfind("ZATRA_ENGINE_", 0) != 0) out.push_back(text);
    }
    for (const auto &[name, value] : replaced) out.push_back(name + "=" + value);
    return out;
}

bool prepare(std::string *why)
{
    char pattern[] = "/tmp/zatra-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        *why = "no temporary folder";
        return false;
    }
    g_setup.home = pattern;
    fs::create_directories(g_setup.home / "root");

    devserver::ServerOptions options;
    options.stateDir = (g_setup.home / "devserver").string();
    g_setup.service = std::make_unique<devserver::Server>(options);
    devserver::addDemoRoutes(*g_setup.service);
    devserver::addHostRoutes(*g_setup.service);
    devserver::addCountryLookupRoutes(*g_setup.service);
    if (!g_setup.service->start(why)) return false;

    const std::string host = "https://127.0.0.1:" + std::to_string(g_setup.service->httpsPort());
    const fs::path settings = g_setup.home / "settings.json";
    // The country lookups too: no run asks a service outside this machine.
    const std::string lookups = "{\"json\": \"" + host + "\", \"ipEcho\": \"" + host + "\", \"countryByIp\": \"" + host + "\"}";
    writeFile(settings, "{\"apiHosts\": [\"" + host + "\"], \"backupPages\": [], \"channelHosts\": {}, \"countryLookup\": " + lookups
                            + ", \"extraCaCertificates\": [\"" + g_setup.service->caCertificatePath() + "\"]}\n");
    // Consent given before; a keyring account of the benchmark's own holds no user.
    writeFile(g_setup.home / ".config/com.orvanta.app/preferences.json", "{\"privacyPolicyAgreed\": true, \"app\": \"zatra_bench\"}\n");
    g_setup.environment = childEnvironment(g_setup.home, settings);
    if (const char *limit = std::getenv("ZATRA_BENCH_RUN_LIMIT_S")) g_setup.limit = std::chrono::seconds(std::max(1, std::atoi(limit)));
    return true;
}

constexpr int markFd = 3;

// Reads what the pipe holds now, noting when each whole line came; true once
// the marker line has come.
bool readMarker(int fd, const std::string &marker, std::string *received, std::vector<std::pair<std::string, Clock::time_point>> *lines)
{
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) received->append(buffer, size_t(n));
    const Clock::time_point now = Clock::now();
    for (size_t end = received->find('\n'); end != std::string::npos; end = received->find('\n')) {
        lines->emplace_back(received->substr(0, end), now);
        received->erase(0, end + 1);
    }
    return std::any_of(lines->begin(), lines->end(), [&](const auto &line) { return line.first == marker; });
}

// Runs the program to its end; the milliseconds to its mark, or a reason.
// moments gets the time of every line it marked up to then.
bool runOnce(const Program &program, double *ms, std::string *why, std::vector<std::pair<std::string, double>> *moments)
{
    std::vector<std::string> environment = g_setup.environment;
    if (!program.quitSwitch.empty()) environment.push_back(program.quitSwitch + "=1");
    environment.push_back("ZATRA_ENGINE_MARK_FD=" + std::to_string(markFd));
    std::vector<char *> envp;
    for (std::string &entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char *argv[] = {const_cast<char *>(program.path.c_str()), nullptr};

    int marks[2];
    if (pipe2(marks, O_CLOEXEC) != 0) {
        *why = "no pipe";
        return false;
    }
    // The programs' own lines go to the run's log, not between the figures.
    const std::string log = (g_setup.home / "runs.log").string();
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&files, marks[1], markFd);

    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + g_setup.limit;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.path.c_str(), &files, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&files);
    close(marks[1]);
    if (spawned != 0) {
        close(marks[0]);
        *why = "cannot start " + program.path;
        return false;
    }
    // Woken by the mark and by the end of the process itself, not by polling.
    const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    std::string received;
    std::vector<std::pair<std::string, Clock::time_point>> lines;
    std::optional<Clock::time_point> marked;
    bool ended = false;
    while (!ended && pidfd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd watch[2] = {{pidfd, POLLIN, 0}, {marks[0], POLLIN, 0}};
        const int count = marked ? 1 : 2;
        if (poll(watch, nfds_t(count), int(left)) <= 0) continue;
        if (count == 2 && (watch[1].revents & (POLLIN | POLLHUP))) {
            if (readMarker(marks[0], program.marker, &received, &lines)) marked = Clock::now();
            else if (watch[1].revents & POLLHUP) marked.reset();
        }
        ended = watch[0].revents & POLLIN;
    }
    if (!ended) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(marks[0]);
    if (pidfd >= 0) close(pidfd);
    if (!ended) {
        *why = program.path + " did not end within " + std::to_string(g_setup.limit.count()) + " s (its output: " + log + ")";
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *why = program.path + " did not exit cleanly (its output: " + log + ")";
        return false;
    }
    if (!marked) {
        *why = program.path + " ended without marking " + program.marker;
        return false;
    }
    *ms = std::chrono::duration<double, std::milli>(*marked - start).count();
    for (const auto &[name, at] : lines) moments->emplace_back(name, std::chrono::duration<double, std::milli>(at - start).count());
    return true;
}

double median(std::vector<double> values);

// One round runs each program once, in turn, so a machine that gets busier
// or quieter meanwhile weighs on all three alike. The time of a round is the
// first page's; the medians of all three are counters.
void rounds(benchmark::State &state)
{
    const Program *programs[] = {&g_bare, &g_zatraFrame, &g_zatraPage};
    for (auto _ : state) {
        for (const Program *program : programs) {
            double ms = 0;
            std::string why;
            std::vector<std::pair<std::string, double>> moments;
            if (!runOnce(*program, &ms, &why, &moments)) {
                g_failed = true;
                state.SkipWithError(why.c_str());
                return;
            }
            g_setup.runsMs[program->name].push_back(ms);
            if (program != &g_zatraPage) continue;
            state.SetIterationTime(ms / 1000.0);
            for (const auto &[name, at] : moments) {
                if (!g_setup.momentsMs.count(name)) g_setup.momentOrder.push_back(name);
                g_setup.momentsMs[name].push_back(at);
            }
        }
    }
    const double bare = median(g_setup.runsMs[g_bare.name]);
    state.counters["bare_frame_ms"] = bare;
    state.counters["zatra_frame_ms"] = median(g_setup.runsMs[g_zatraFrame.name]);
    state.counters["zatra_page_ms"] = median(g_setup.runsMs[g_zatraPage.name]);
    state.counters["page_over_bare"] = bare > 0 ? median(g_setup.runsMs[g_zatraPage.name]) / bare : 0;
}

double median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The machine's load average over the last minute, as /proc has it.
std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one;
    file >> one;
    return one.empty() ? "unknown" : one;
}

// Each round's own ratio (its runs were next to each other), then their spread.
void printRatios(const char *label, const std::vector<double> &over, const std::vector<double> &bare, double goal)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < std::min(over.size(), bare.size()); ++i)
        if (bare[i] > 0) ratios.push_back(over[i] / bare[i]);
    if (ratios.empty()) return;
    const auto [least, most] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("%s / bare window first frame: min %.2f, median %.2f, max %.2f (goal: at most %.2f)\n", label, *least, median(ratios),
                *most, goal);
}

void report(const std::string &loadBefore)
{
    const std::vector<double> &bare = g_setup.runsMs[g_bare.name];
    const std::vector<double> &frame = g_setup.runsMs[g_zatraFrame.name];
    const std::vector<double> &page = g_setup.runsMs[g_zatraPage.name];
    if (bare.empty() || page.empty()) return;
    std::printf("\n%zu rounds, load %s before and %s after\n", bare.size(), loadBefore.c_str(), loadAverage().c_str());
    std::printf("medians: bare window first frame %.1f ms, zatra first frame %.1f ms, zatra first page %.1f ms\n", median(bare),
                median(frame), median(page));
    printRatios("zatra first frame", frame, bare, 1.3);
    printRatios("zatra first page", page, bare, 1.5);
    std::printf("zatra's moments on the way to its first page (median ms from the start, runs that marked it):\n");
    for (const std::string &name : g_setup.momentOrder) {
        const std::vector<double> &at = g_setup.momentsMs[name];
        std::printf("  %-22s %7.1f  (%zu)\n", name.c_str(), median(at), at.size());
    }
}

} // namespace

int main(int argc, char **argv)
{
    const char *zatra = std::getenv("ZATRA_BENCH_ZATRA");
    const char *bare = std::getenv("ZATRA_BENCH_BARE");
    g_bare = {"bare window first frame", bare ? bare : ZATRA_BENCH_DEFAULT_BARE, "", "first-frame"};
    g_zatraFrame = {"zatra first frame", zatra ? zatra : ZATRA_BENCH_DEFAULT_ZATRA, "ZATRA_ENGINE_QUIT_AFTER_FIRST_FRAME", "window-frame"};
    g_zatraPage = {"zatra first page", g_zatraFrame.path, "ZATRA_ENGINE_QUIT_AFTER_FIRST_PAGE", "first-page"};
    std::string why;
    if (!prepare(&why)) {
        std::fprintf(stderr, "bench_startup: %s\n", why.c_str());
        return 1;
    }

    benchmark::RegisterBenchmark("startup/first_page_against_bare_window", rounds)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(15);
    benchmark::Initialize(&argc, argv);
    const std::string loadBefore = loadAverage();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    report(loadBefore);

    g_setup.service->stop();
    // A failed run's output stays for a look.
    if (g_failed) return 1;
    std::error_code ignored;
    fs::remove_all(g_setup.home, ignored);
    return 0;
}
