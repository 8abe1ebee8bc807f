// The node test over 50 local TLS status nodes. BM_ProbeFifty: the time from
// the start of the probes until every probe has ended, against the slowest
// node probed alone in the same run (goal: within 1.2x, not the sum).
// BM_FirstPick: a whole region test until its pick; the 3 s picker is the
// node test's own pace, so this is about 3 s plus the hand-over.
#include "base/install_settings.h"
#include "connection/node_probe.h"
#include "connection/node_service.h"
#include "connection/tunnel_service.h"
#include "core/api/trust_store.h"
#include "core/app/async.h"
#include "core/app/service_locator.h"
#include "devserver/local_ca.h"
#include "devserver/status_nodes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <memory>

using namespace zatra;

namespace {

constexpr int kNodes = 50;

// Fifty nodes whose answers take 0 to 90 ms, as near and far nodes would.
class Fleet {
public:
    bool start(std::string *error)
    {
        const std::string state = m_dir.filePath("state").toStdString();
        if (!devserver::LocalCa(state).ensure(error)) return false;
        m_nodes = std::make_unique<devserver::StatusNodes>(state);
        for (int i = 0; i < kNodes; ++i) {
            devserver::StatusNodeOptions options;
            options.host = "n" + std::to_string(i) + ".nodes.test";
            options.script.holdAnswer = std::chrono::milliseconds((i % 10) * 10);
            if (m_nodes->add(options, error) < 0) return false;
            Node node;
            node.type = QStringLiteral("free");
            node.id = QString::number(i);
            node.host = QString::fromStdString(options.host);
            node.ip = QStringLiteral("127.0.0.1");
            node.statusIp = node.ip;
            node.port = QString::number(m_nodes->port(size_t(i)));
            node.region = QStringLiteral("jp");
            nodes.append(node);
        }
        QFile settings(m_dir.filePath("settings.json"));
        if (!settings.open(QIODevice::WriteOnly)) return false;
        settings.write(
            QJsonDocument(QJsonObject{{"extraCaCertificates", QJsonArray{QString::fromStdString(m_nodes->caCertificatePath())}}}).toJson());
        settings.close();
        qputenv("ZATRA_SETTINGS", QFile::encodeName(settings.fileName()));
        platform::InstallSettings::reload();
        addExtraCaCertificates();
        return true;
    }

    QList<Node> nodes;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<devserver::StatusNodes> m_nodes;
};

Fleet *sharedFleet(std::string *error)
{
    static Fleet fleet;
    static const bool started = fleet.start(error);
    return started ? &fleet : nullptr;
}

bool spinUntil(const std::function<bool()> &done, int limitMs = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// One probe's time in ms; negative when it got no answer.
double probeAlone(const Node &node)
{
    QElapsedTimer clock;
    clock.start();
    const bool answered = QCoro::waitFor(testNodeLatency(std::make_shared<ProbeTarget>(node), {}));
    return answered ? double(clock.nsecsElapsed()) / 1e6 : -1;
}

QCoro::Task<> probeInto(Node node, int *answered, int *ended)
{
    if (co_await testNodeLatency(std::make_shared<ProbeTarget>(node), {})) ++*answered;
    ++*ended;
}

void BM_ProbeFifty(benchmark::State &state)
{
    std::string error;
    Fleet *fleet = sharedFleet(&error);
    if (!fleet) {
        state.SkipWithError(error.c_str());
        return;
    }
    double slowestSum = 0, sumSum = 0, allSum = 0, worstRatio = 0;
    for (auto _ : state) {
        state.PauseTiming();
        double slowest = 0, sum = 0;
        for (const Node &node : std::as_const(fleet->nodes)) {
            const double ms = probeAlone(node);
            if (ms < 0) {
                state.SkipWithError("a node did not answer alone");
                return;
            }
            slowest = std::max(slowest, ms);
            sum += ms;
        }
        state.ResumeTiming();

        int answered = 0, ended = 0;
        QElapsedTimer clock;
        clock.start();
        for (const Node &node : std::as_const(fleet->nodes)) detach(probeInto(node, &answered, &ended));
        if (!spinUntil([&] { return ended == kNodes; }) || answered != kNodes) {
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
        QCoro::waitFor(
            nodes.testAndSelectNode(QStringLiteral("free"), QStringLiteral("jp"), fleet->nodes, nullptr, RegionTestMode::Silent));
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
