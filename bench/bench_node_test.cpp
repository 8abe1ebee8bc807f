// The node test over 50 local TLS status nodes. BM_ProbeFifty: the time from
// the start of the probes until every probe has ended, against the slowest
// node probed alone in the same run (goal: within 1.2x, not the sum).
// BM_FirstPick: a whole region test until its pick; the 3 s picker is the
// node test's own pace, so this is about 3 s plus the hand-over.
// BM_NodeTestCpu: the probes' CPU time in this process per node, at 50 and
// 400 nodes at once (the same at both sizes when it grows linearly).
// The nodes run in a process of their own.
#include "base/install_settings.h"
#include "bench_support.h"
#include "connection/node_probe.h"
#include "connection/node_service.h"
#include "connection/probe_tls.h"
#include "connection/tunnel_service.h"
#include "core/api/trust_store.h"
#include "core/app/service_locator.h"
#include "devserver/local_ca.h"
#include "devserver/status_nodes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace zatra;

namespace {

constexpr int smallFleet = 50;
// The fleet: enough nodes for the larger node test.
constexpr int largeFleet = 400;

std::string hostOf(int i) { return "n" + std::to_string(i) + ".nodes.test"; }

// The fleet's side, in a process of its own as real nodes are: status
// nodes whose answers take 0 to 90 ms, as near and far nodes would. Prints
// their ports on one line and serves until its input closes.
int serveFleet(const std::string &state)
{
    devserver::StatusNodes fleet(state);
    std::string error;
    std::string ports;
    for (int i = 0; i < largeFleet; ++i) {
        devserver::StatusNodeOptions options;
        options.host = hostOf(i);
        options.script.holdAnswer = std::chrono::milliseconds((i % 10) * 10);
        if (fleet.add(options, &error) < 0) {
            std::fprintf(stderr, "status node: %s\n", error.c_str());
            return 1;
        }
        ports += std::to_string(fleet.port(size_t(i))) + ' ';
    }
    std::printf("%s\n", ports.c_str());
    std::fflush(stdout);
    for (int c = std::getchar(); c != EOF;) c = std::getchar();
    return 0;
}

class Fleet {
public:
    ~Fleet()
    {
        m_server.closeWriteChannel();
        m_server.waitForFinished(5000);
    }

    bool start(std::string *error)
    {
        const std::string state = m_dir.filePath("state").toStdString();
        devserver::LocalCa ca(state);
        if (!ca.ensure(error)) return false;
        m_server.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve-fleet"), QString::fromStdString(state)});
        while (m_server.waitForStarted() && !m_server.canReadLine() && m_server.waitForReadyRead(30000)) {}
        if (!m_server.canReadLine()) {
            *error = "the fleet did not start";
            return false;
        }
        const QStringList ports = QString::fromUtf8(m_server.readLine()).trimmed().split(u' ', Qt::SkipEmptyParts);
        if (ports.size() != largeFleet) {
            *error = "the fleet gave no ports";
            return false;
        }
        for (int i = 0; i < largeFleet; ++i) {
            Node node;
            node.type = QStringLiteral("free");
            node.id = QString::number(i);
            node.host = QString::fromStdString(hostOf(i));
            node.ip = QStringLiteral("127.0.0.1");
            node.statusIp = node.ip;
            node.port = ports.at(i);
            node.region = QStringLiteral("jp");
            nodes.append(node);
        }
        QFile settings(m_dir.filePath("settings.json"));
        if (!settings.open(QIODevice::WriteOnly)) return false;
        settings.write(
            QJsonDocument(QJsonObject{{"extraCaCertificates", QJsonArray{QString::fromStdString(ca.caCertificatePath())}}}).toJson());
        settings.close();
        qputenv("ZATRA_SETTINGS", QFile::encodeName(settings.fileName()));
        platform::InstallSettings::reload();
        addExtraCaCertificates();
        return true;
    }

    QList<Node> nodes;

private:
    QTemporaryDir m_dir;
    QProcess m_server;
};

Fleet *sharedFleet(std::string *error)
{
    static Fleet fleet;
    static const bool started = fleet.start(error);
    return started ? &fleet : nullptr;
}

// One probe's time in ms; negative when it got no answer.
double probeAlone(const Node &node)
{
    QElapsedTimer clock;
    clock.start();
    const bool answered = QCoro::waitFor(testNodeLatency(std::make_shared<ProbeTarget>(node), {}));
    return answered ? double(clock.nsecsElapsed()) / 1e6 : -1;
}

// All fifty at once, on the one event loop, as the node test starts them; how many answered.
QCoro::Task<int> probeAll(QList<Node> nodes)
{
    std::vector<QCoro::Task<bool>> probes;
    for (const Node &node : std::as_const(nodes)) {
        const auto target = std::make_shared<ProbeTarget>(node);
        const ProbeResultCallback none;
        probes.push_back(testNodeLatency(target, none));
    }
    int answered = 0;
    for (QCoro::Task<bool> &probe : probes) {
        const bool answer = co_await probe;
        if (answer) ++answered;
    }
    co_return answered;
}

void BM_ProbeFifty(benchmark::State &state)
{
    std::string error;
    Fleet *fleet = sharedFleet(&error);
    if (!fleet) {
        state.SkipWithError(error.c_str());
        return;
    }
    const QList<Node> fifty = fleet->nodes.mid(0, smallFleet);
    double slowestSum = 0, sumSum = 0, allSum = 0, worstRatio = 0;
    for (auto _ : state) {
        state.PauseTiming();
        double slowest = 0, sum = 0;
        for (const Node &node : fifty) {
            const double ms = probeAlone(node);
            if (ms < 0) {
                state.SkipWithError("a node did not answer alone");
                return;
            }
            slowest = std::max(slowest, ms);
            sum += ms;
        }
        state.ResumeTiming();

        QElapsedTimer clock;
        clock.start();
        // Waits in an event loop, not by spinning, so the loop costs the probes nothing.
        const int answered = QCoro::waitFor(probeAll(fifty));
        if (answered != smallFleet) {
            state.SkipWithError("not every node answered");
            return;
        }
        const double all = double(clock.nsecsElapsed()) / 1e6;
        slowestSum += slowest;
        sumSum += sum;
        allSum += all;
        worstRatio = std::max(worstRatio, all / slowest);
    }
    const double runs = double(state.iterations());
    state.counters["all_ended_ms"] = allSum / runs;
    state.counters["slowest_alone_ms"] = slowestSum / runs;
    state.counters["sum_alone_ms"] = sumSum / runs;
    state.counters["ratio"] = allSum / slowestSum;
    state.counters["worst_ratio"] = worstRatio;
}
BENCHMARK(BM_ProbeFifty)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

double cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void BM_NodeTestCpu(benchmark::State &state)
{
    std::string error;
    Fleet *fleet = sharedFleet(&error);
    if (!fleet) {
        state.SkipWithError(error.c_str());
        return;
    }
    const int count = int(state.range(0));
    const QList<Node> nodes = fleet->nodes.mid(0, count);
    // The first probe loads the trusted roots once for the process; that is no node's cost.
    probeAlone(nodes.first());
    double cpuSum = 0, allSum = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const double cpuBefore = cpuMs();
        const int answered = QCoro::waitFor(probeAll(nodes));
        cpuSum += cpuMs() - cpuBefore;
        allSum += double(clock.nsecsElapsed()) / 1e6;
        if (answered != count) {
            state.SkipWithError("not every node answered");
            return;
        }
    }
    const double runs = double(state.iterations());
    state.counters["cpu_ms_per_node"] = cpuSum / runs / count;
    state.counters["all_ended_ms"] = allSum / runs;
}
BENCHMARK(BM_NodeTestCpu)->Arg(50)->Arg(400)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The same exchange with plain blocking OpenSSL, one node after the other:
// what a probe cannot do for less (the handshake, the request, the answer).
bool bareExchange(const Node &node)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(node.port->toUShort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool answered = false;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0) {
        SSL *ssl = newProbeTls(fd, *node.host);
        const QByteArray request =
            "GET /system/state?t=" + node.host->toUtf8() + " HTTP/1.1\r\nHost: " + node.host->toUtf8() + "\r\nConnection: close\r\n\r\n";
        if (ssl && SSL_connect(ssl) == 1 && SSL_write(ssl, request.constData(), int(request.size())) > 0) {
            char chunk[16 * 1024];
            while (SSL_read(ssl, chunk, sizeof chunk) > 0) answered = true;
        }
        if (ssl) SSL_free(ssl);
    }
    ::close(fd);
    return answered;
}

void BM_BareExchangeCpu(benchmark::State &state)
{
    std::string error;
    Fleet *fleet = sharedFleet(&error);
    if (!fleet) {
        state.SkipWithError(error.c_str());
        return;
    }
    const QList<Node> nodes = fleet->nodes.mid(0, smallFleet);
    bareExchange(nodes.first());
    double cpuSum = 0;
    for (auto _ : state) {
        const double cpuBefore = cpuMs();
        for (const Node &node : nodes)
            if (!bareExchange(node)) {
                state.SkipWithError("a node did not answer");
                return;
            }
        cpuSum += cpuMs() - cpuBefore;
    }
    state.counters["cpu_ms_per_node"] = cpuSum / double(state.iterations()) / smallFleet;
}
BENCHMARK(BM_BareExchangeCpu)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_FirstPick(benchmark::State &state)
{
    std::string error;
    Fleet *fleet = sharedFleet(&error);
    if (!fleet) {
        state.SkipWithError(error.c_str());
        return;
    }
    if (!locator().isRegistered<TunnelService>()) locator().registerSingleton<TunnelService>(std::make_shared<TunnelService>());
    NodeService nodes;
    double pickSum = 0;
    for (auto _ : state) {
        nodes.setSelection(std::nullopt);
        QElapsedTimer clock;
        clock.start();
        double pickedAt = -1;
        const QMetaObject::Connection watch = QObject::connect(&nodes, &NodeService::changed, [&] {
            if (pickedAt < 0 && nodes.selection()) pickedAt = double(clock.nsecsElapsed()) / 1e6;
        });
        QCoro::waitFor(nodes.testAndSelectNode(QStringLiteral("free"), QStringLiteral("jp"), fleet->nodes.mid(0, smallFleet), nullptr,
                                               RegionTestMode::Silent));
        QObject::disconnect(watch);
        if (pickedAt < 0) {
            state.SkipWithError("nothing was picked");
            return;
        }
        pickSum += pickedAt;
    }
    state.counters["first_pick_ms"] = pickSum / double(state.iterations());
}
BENCHMARK(BM_FirstPick)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Reading a node list of many regions: linear, so the time per 1,000
// regions is the same at 2,500 and at 20,000.
QJsonObject manyRegions(int regions)
{
    QJsonArray free;
    for (int i = 0; i < regions; ++i)
        free.append(QJsonObject{{"id", i + 1},
                                {"host", QStringLiteral("n%1.example").arg(i)},
                                {"ip", "198.51.100.7"},
                                {"port", 443},
                                {"region", QStringLiteral("r%1").arg(i)}});
    return QJsonObject{{"free", free}};
}

void BM_ApplyNodeList(benchmark::State &state)
{
    const int regions = int(state.range(0));
    const QJsonObject raw = manyRegions(regions);
    if (!locator().isRegistered<TunnelService>()) locator().registerSingleton<TunnelService>(std::make_shared<TunnelService>());
    NodeService nodes;
    double msSum = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        nodes.applyNodeList(raw);
        msSum += double(clock.nsecsElapsed()) / 1e6;
    }
    if (nodes.enabledNodes().value(QStringLiteral("free")).keys().size() != regions) state.SkipWithError("regions were lost");
    state.counters["ms_per_1000_regions"] = msSum / double(state.iterations()) / (regions / 1000.0);
}
BENCHMARK(BM_ApplyNodeList)->Arg(2500)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "--serve-fleet") return serveFleet(argv[2]);
    return runQtBenchmarks(argc, argv);
}
