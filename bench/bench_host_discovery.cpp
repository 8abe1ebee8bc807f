// Host discovery with dead candidates: the time until the live host is
// chosen, against that host's own heartbeat time in the same run, with nine
// hanging hosts beside it; with all ten refusing, the time until the backup
// page is read and its host chosen; with a hanging stored host, the time
// until the live built-in hub is chosen (one source step, 5 s scaled, plus
// its answer); and a backup page of 63 refusing hosts and a live one.
#include "base/install_settings.h"
#include "base/package_info.h"
#include "bench_support.h"
#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/app/service_locator.h"
#include "core/hosts/host_discovery.h"
#include "core/hosts/host_state.h"
#include "devserver/dev_server.h"
#include "devserver/host_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

using namespace zatra;

namespace {

// Sets the number of extra listeners, of slow scripted answers and of entries in hung, which share
// one index. With the live host that makes ten candidates.
constexpr int hungHosts = 9;

// One devserver plays all the hosts: its main port is the live one, and each extra listener is a
// hanging one. Call start first, since the other methods use the server it creates.
class Hosts {
public:
    bool start(std::string *error)
    {
        devserver::ServerOptions options;
        options.stateDir = m_dir.filePath("state").toStdString();
        for (int i = 0; i < hungHosts; ++i) {
            options.extraHttpsPorts.push_back(0);
            options.extraHttpsHosts.push_back("127.0.0." + std::to_string(i + 2));
        }
        m_server = std::make_unique<devserver::Server>(options);
        devserver::addHostRoutes(*m_server);
        if (!m_server->start(error)) return false;
        live = QStringLiteral("https://127.0.0.1:%1").arg(m_server->httpsPort());
        // The real ports are known only now that the server runs.
        const auto ports = m_server->extraHttpsPorts();
        hung.clear();
        for (int i = 0; i < hungHosts; ++i) {
            hung.append(QStringLiteral("https://127.0.0.%1:%2").arg(i + 2).arg(ports[size_t(i)]));
            devserver::ScriptedAnswer answer;
            answer.body = "{\"mark\":1}";
            answer.delay = std::chrono::milliseconds(1500); // past the client's (scaled) time-out
            // The script is tied to one extra port, so the same path on the main port still
            // answers without the delay. The client gives up after 60,000 ms x 0.0167 = 1002 ms,
            // before these 1500 ms are over.
            m_server->script("/light/link", answer, ports[size_t(i)]);
        }
        // Comes before the client is registered, because the settings name the CA it has to trust.
        writeSettings({});
        if (!locator().isRegistered<platform::PackageInfo>())
            locator().registerSingleton<platform::PackageInfo>(
                std::make_shared<platform::PackageInfo>(platform::PackageInfo{"Zatra", "1.0.0", "1", "com.orvanta.app"}));
        if (!locator().isRegistered<ApiClient>()) locator().registerSingleton<ApiClient>(std::make_shared<ApiClient>());
        return true;
    }

    // Writes the whole file anew and reloads it. A list that is not passed becomes empty, so each
    // call also drops the hubs and pages an earlier benchmark had set.
    void writeSettings(const QJsonArray &pages, const QJsonArray &hubs = {})
    {
        QFile settings(m_dir.filePath("settings.json"));
        settings.open(QIODevice::WriteOnly | QIODevice::Truncate);
        settings.write(QJsonDocument(QJsonObject{{"extraCaCertificates", QJsonArray{QString::fromStdString(m_server->caCertificatePath())}},
                                                 {"apiHosts", hubs},
                                                 {"backupPages", pages},
                                                 {"channelHosts", QJsonObject()}})
                           .toJson());
        settings.close();
        qputenv("ZATRA_SETTINGS", QFile::encodeName(settings.fileName()));
        platform::InstallSettings::reload();
    }

    devserver::Server &server() { return *m_server; }
    QString live;
    QStringList hung;

private:
    // Outlives the server, which is declared after it and destroyed first.
    QTemporaryDir m_dir;
    std::unique_ptr<devserver::Server> m_server;
};

// Clears what earlier heartbeats and searches left in the process-wide host state. It also empties
// the working list, so callers fill that list afterwards.
void forgetHosts()
{
    hostState().chosenHost.clear();
    hostState().apiHostKnown = false;
    hostState().workingHostList.clear();
    hostState().storedHostList.clear();
    hostState().hostTestResults.clear();
}

// Lets the system pick a free port by listening for a moment, then closes it, so a connection
// there is refused at once and does not hang.
QString closedPortHost()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("https://127.0.0.1:%1").arg(port);
}

// One set of hosts for both runs: the client trusts the CA of the first.
Hosts *sharedHosts(std::string *error)
{
    // Both statics are set up on the first call only. A start that failed is not tried again, and
    // later calls return null too.
    static Hosts hosts;
    static const bool started = hosts.start(error);
    return started ? &hosts : nullptr;
}

void BM_LiveAmongNineHung(benchmark::State &state)
{
    std::string error;
    Hosts *shared = sharedHosts(&error);
    if (!shared) {
        state.SkipWithError(error.c_str());
        return;
    }
    Hosts &hosts = *shared;
    double liveMs = 0;
    double chosenMs = 0;
    // Starts far below any real difference, so the first iteration replaces it even when the
    // search was faster than the lone heartbeat.
    double worstOverMs = -1e9;
    for (auto _ : state) {
        forgetHosts();
        QElapsedTimer clock;
        clock.start();
        QCoro::waitFor(heartbeatHost(hosts.live));
        const double live = double(clock.nsecsElapsed()) / 1e6;

        // The lone heartbeat must leave no result behind that the search could profit from.
        forgetHosts();
        QStringList candidates = hosts.hung;
        // The live host goes last, behind all nine hanging ones, so testing one after the other
        // would show up as a long wait.
        candidates.append(hosts.live);
        bool done = false;
        double chosen = 0;
        clock.restart();
        Heartbeats started = testHosts(
            [&] {
                done = true;
                chosen = double(clock.nsecsElapsed()) / 1e6;
            },
            true, candidates);
        if (!spinUntil([&] { return done; }) || hostState().chosenHost != hosts.live) {
            state.SkipWithError("the live host was not chosen");
            break;
        }
        state.PauseTiming();
        // The hanging heartbeats run on until their time-out. Waiting for them keeps them out of
        // the next iteration, and the pause keeps the wait out of the time.
        for (auto &heartbeat : started) QCoro::waitFor(std::move(heartbeat));
        state.ResumeTiming();
        liveMs += live;
        chosenMs += chosen;
        worstOverMs = std::max(worstOverMs, chosen - live);
    }
    const double runs = double(state.iterations());
    state.counters["live_heartbeat_ms"] = liveMs / runs;
    state.counters["chosen_ms"] = chosenMs / runs;
    state.counters["worst_over_live_ms"] = worstOverMs;
}
// The count is fixed because each iteration also waits about a second untimed, which an automatic
// count would not take into account.
BENCHMARK(BM_LiveAmongNineHung)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_AllDeadUntilBackupPage(benchmark::State &state)
{
    std::string error;
    Hosts *shared = sharedHosts(&error);
    if (!shared) {
        state.SkipWithError(error.c_str());
        return;
    }
    Hosts &hosts = *shared;
    devserver::ScriptedAnswer page;
    // The page lists only the live host and is served by that host's own server, so it can be read
    // while every host in the working list refuses.
    page.body = devserver::backupPageBody({hosts.live.toStdString()});
    page.contentType = "text/html";
    hosts.server().script("/backup/page", page);
    // No hubs are passed, so the page is the only source the settings offer.
    hosts.writeSettings(QJsonArray{hosts.live + "/backup/page"});
    double pageMs = 0;
    double chosenMs = 0;
    for (auto _ : state) {
        forgetHosts();
        for (int i = 0; i < 10; ++i) hostState().workingHostList.append(closedPortHost());
        // With the earlier requests gone, the first one found below belongs to this iteration.
        hosts.server().clearRequests();
        bool done = false;
        double chosen = 0;
        QElapsedTimer clock;
        clock.start();
        // A second clock, because the server's time of receipt is subtracted from it and both must
        // be steady_clock times.
        const auto started = std::chrono::steady_clock::now();
        auto search = discoverHosts(
            [&] {
                done = true;
                chosen = double(clock.nsecsElapsed()) / 1e6;
            },
            {}, true);
        if (!spinUntil([&] { return done; })) {
            state.SkipWithError("the page's host was not chosen");
            break;
        }
        const auto requests = hosts.server().requestsTo("/backup/page");
        if (!requests.empty())
            pageMs += double(std::chrono::duration_cast<std::chrono::microseconds>(requests.front().received - started).count()) / 1e3;
        chosenMs += chosen;
        state.PauseTiming();
        // The callback holds references to locals of this iteration, so the search has to end
        // before they go out of scope.
        QCoro::waitFor(std::move(search));
        state.ResumeTiming();
    }
    const double runs = double(state.iterations());
    state.counters["page_requested_ms"] = pageMs / runs;
    state.counters["chosen_ms"] = chosenMs / runs;
}
BENCHMARK(BM_AllDeadUntilBackupPage)->Unit(benchmark::kMillisecond)->Iterations(20);

// The live host's own heartbeat time in this run, with nothing else going on.
double liveHeartbeatMs(const Hosts &hosts)
{
    // Only the state before the heartbeat is cleared. Callers clear it again before the search
    // they time.
    forgetHosts();
    QElapsedTimer clock;
    clock.start();
    QCoro::waitFor(heartbeatHost(hosts.live));
    return double(clock.nsecsElapsed()) / 1e6;
}

// One search: the milliseconds until expected was chosen, none when it was
// not. Returns once the search has ended.
std::optional<double> msUntilChosen(const QString &expected)
{
    bool done = false;
    double chosen = 0;
    QElapsedTimer clock;
    clock.start();
    auto search = discoverHosts(
        [&] {
            done = true;
            chosen = double(clock.nsecsElapsed()) / 1e6;
        },
        {}, true);
    // The callback alone is not enough: the chosen host must also be the expected one. When the
    // wait runs out, the host is not looked at.
    const bool found = spinUntil([&] { return done; }) && hostState().chosenHost == expected;
    // Awaited on both outcomes, since the callback refers to done, chosen and clock in this frame.
    QCoro::waitFor(std::move(search));
    if (!found) return std::nullopt;
    return chosen;
}

void BM_HangingStoredHostThenLiveHub(benchmark::State &state)
{
    std::string error;
    Hosts *shared = sharedHosts(&error);
    if (!shared) {
        state.SkipWithError(error.c_str());
        return;
    }
    Hosts &hosts = *shared;
    // The live host is the only hub and there are no pages, so the search can find it only by
    // moving on from the stored host.
    hosts.writeSettings({}, QJsonArray{hosts.live});
    // With the scale set in main this is about 83.5 ms.
    const double stepMs = scaledMs(5000);
    double liveMs = 0;
    double chosenMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double live = liveHeartbeatMs(hosts);
        forgetHosts();
        // Set after the state was cleared, which would otherwise empty the list again.
        hostState().workingHostList = {hosts.hung.first()};
        state.ResumeTiming();
        const std::optional<double> chosen = msUntilChosen(hosts.live);
        if (!chosen) {
            state.SkipWithError("the live hub was not chosen");
            break;
        }
        state.PauseTiming();
        // The hanging heartbeat ends before the next run.
        spinUntil([&] { return hostState().hostTestResults.value(hosts.hung.first()).status != 0; }, 3000);
        state.ResumeTiming();
        liveMs += live;
        chosenMs += *chosen;
    }
    // With a step of 83.5 ms and a live answer of 6.5 ms, a host chosen after 99 ms gives a ratio
    // of 99 / 90 = 1.1.
    const double runs = double(state.iterations());
    state.counters["live_heartbeat_ms"] = liveMs / runs;
    state.counters["step_ms"] = stepMs;
    state.counters["chosen_ms"] = chosenMs / runs;
    // Goal: 1, the step and the live host's own answer, no more.
    state.counters["ratio_to_step_plus_live"] = chosenMs / runs / (stepMs + liveMs / runs);
}
BENCHMARK(BM_HangingStoredHostThenLiveHub)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_PageOf63RefusingAndALiveHost(benchmark::State &state)
{
    std::string error;
    Hosts *shared = sharedHosts(&error);
    if (!shared) {
        state.SkipWithError(error.c_str());
        return;
    }
    Hosts &hosts = *shared;
    std::vector<std::string> listed;
    // Ports nothing listens on: each refuses at once.
    for (int i = 1; i <= 63; ++i) listed.push_back("https://127.0.0.1:" + std::to_string(i));
    // The live host is the 64th and last entry, behind every refusing one.
    listed.push_back(hosts.live.toStdString());
    devserver::ScriptedAnswer page;
    page.body = devserver::backupPageBody(listed);
    page.contentType = "text/html";
    // A path of its own keeps this page apart from the script for /backup/page.
    hosts.server().script("/backup/many", page);
    hosts.writeSettings(QJsonArray{hosts.live + "/backup/many"});
    const QString address = hosts.live + "/backup/many";
    double liveMs = 0;
    double pageMs = 0;
    double chosenMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double live = liveHeartbeatMs(hosts);
        QElapsedTimer clock;
        clock.start();
        // Reads the page once by itself, to learn how much of the search time is owed to the page.
        QCoro::waitFor(fetchBackupPage(address));
        const double pageAlone = double(clock.nsecsElapsed()) / 1e6;
        forgetHosts();
        state.ResumeTiming();
        const std::optional<double> chosen = msUntilChosen(hosts.live);
        if (!chosen) {
            state.SkipWithError("the page's live host was not chosen");
            break;
        }
        liveMs += live;
        pageMs += pageAlone;
        chosenMs += *chosen;
    }
    const double runs = double(state.iterations());
    state.counters["live_heartbeat_ms"] = liveMs / runs;
    state.counters["page_alone_ms"] = pageMs / runs;
    state.counters["chosen_ms"] = chosenMs / runs;
    // Goal: the page and the live host's own answer plus at most 50 ms.
    state.counters["ratio_to_page_plus_live"] = chosenMs / (pageMs + liveMs);
    // The sums cover all runs, so the ratio above needs no division by them but this mean does.
    // Over 10 runs with page 40, live 60 and chosen 150 ms, the ratio is 1.5 and the excess (150 -
    // 100) / 10 = 5 ms.
    state.counters["over_page_plus_live_ms"] = (chosenMs - pageMs - liveMs) / runs;
}
BENCHMARK(BM_PageOf63RefusingAndALiveHost)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    // The heartbeat's 60 s time-out becomes 1 s, so hung hosts end between runs.
    qputenv("ZATRA_TIME_SCALE", "0.0167");
    // Started only after the scale is in the environment, so that everything the benchmarks run
    // finds it there.
    return runQtBenchmarks(argc, argv);
}
