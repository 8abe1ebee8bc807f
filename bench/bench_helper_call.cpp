// A channel call through the host's plugin, the XPC stand-in and the real
// helper and back, and the helper's resident memory when idle. The helper
// runs under zatra-launchd in a temporary system root.
#include "base/bundle.h"
#include "engine/method_channel.h"
#include "support/helper_root.h"
#include "vek_xpc.h"
#include "vpn_constants.h"
#include "vpn_plugin.h"
#include "xpc/xpc_connection.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <vector>

namespace {

zatra::test::HelperRoot *g_root = nullptr;

void reportLatencies(benchmark::State &state, std::vector<double> &micros)
{
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["min_us"] = micros.front();
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["max_us"] = micros.back();
}

// App's side: a method channel call, answered queued on the main thread.
void channelCall(benchmark::State &state)
{
    engine::BinaryMessenger messenger;
    auto plugin = std::make_shared<VPNPlugin>(std::make_shared<VEKXPC>());
    messenger.setMethodCallHandler(vpn::channelName, [plugin](const engine::MethodCall &call, const engine::MethodReply &reply) {
        plugin->handleMethodCall(call, reply);
    });
    const engine::MethodCall call{vpn::method::getTunnelVersion, {}};
    std::vector<double> micros;
    micros.reserve(size_t(state.max_iterations));
    for (auto _ : state) {
        QEventLoop loop;
        engine::ChannelResult answer;
        const auto start = std::chrono::steady_clock::now();
        messenger.send(vpn::channelName, call, [&](engine::ChannelResult result) {
            answer = result;
            loop.quit();
        });
        loop.exec();
        const double elapsed = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed / 1e6);
        micros.push_back(elapsed);
        if (answer.text() != QLatin1String("1.0.0")) {
            state.SkipWithError("the helper did not answer the call");
            break;
        }
    }
    reportLatencies(state, micros);
}

// The XPC stand-in and the helper alone, for comparison.
void xpcCall(benchmark::State &state)
{
    auto connection = xpc::Connection::machService(vpn::helper::label, xpc::Connection::privileged);
    connection->resume();
    const QStringList arguments{g_root->dylib()};
    std::vector<double> micros;
    for (auto _ : state) {
        std::promise<bool> replied;
        const auto start = std::chrono::steady_clock::now();
        connection->send(
            vpn::selector::getTunnelVersion, arguments, [&](const QVariantList &) { replied.set_value(true); },
            [&](const xpc::Error &) { replied.set_value(false); });
        const bool ok = replied.get_future().get();
        const double elapsed = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed / 1e6);
        micros.push_back(elapsed);
        if (!ok) {
            state.SkipWithError("the helper did not answer");
            break;
        }
    }
    reportLatencies(state, micros);
}

double residentMegabytes(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// After it has served calls, the helper sits idle with the core library loaded.
void helperIdleRss(benchmark::State &state)
{
    const pid_t pid = g_root->helperPid();
    if (pid == 0) {
        state.SkipWithError("no helper runs");
        return;
    }
    QThread::msleep(1000);
    double megabytes = 0;
    for (auto _ : state) megabytes = residentMegabytes(pid);
    state.counters["rss_mb"] = megabytes;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    zatra::test::HelperRoot root(QStringLiteral(ZATRA_BENCH_BUILD_DIR));
    QString error;
    if (!root.start(&error)) {
        std::fprintf(stderr, "bench_helper_call: %s\n", qPrintable(error));
        return 1;
    }
    root.activate();
    platform::setBundleContentsPath(root.bundleContents());
    g_root = &root;

    benchmark::RegisterBenchmark("helper/channel_call", channelCall)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5000);
    benchmark::RegisterBenchmark("helper/xpc_call", xpcCall)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5000);
    benchmark::RegisterBenchmark("helper/idle_rss", helperIdleRss)->Iterations(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
