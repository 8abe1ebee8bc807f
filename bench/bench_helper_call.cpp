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
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// One message and its reply; false when it failed or took more than 10 s.
bool replied(xpc::Connection &connection, const QString &selector, const QStringList &arguments)
{
    auto result = std::make_shared<std::promise<bool>>();
    auto settled = std::make_shared<std::atomic_bool>(false);
    auto answer = result->get_future();
    connection.send(
        selector, arguments,
        [result, settled](const QVariantList &) {
            if (!settled->exchange(true)) result->set_value(true);
        },
        [result, settled](const xpc::Error &) {
            if (!settled->exchange(true)) result->set_value(false);
        });
    return answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready && answer.get();
}

// Root's version call while the owner of a user's bundle keeps touching its
// core library, grown to 255 MiB, and asking for access a hundred times a
// second: every touch changes the file as far as the helper can tell.
void versionCallWhileTheBundleCoreIsTouched(benchmark::State &state)
{
    if (::geteuid() != 0) {
        state.SkipWithError("needs root to give the bundle's core library to another user");
        return;
    }
    zatra::test::HelperRoot::Options options;
    options.installed = false;
    zatra::test::HelperRoot root(QStringLiteral(ZATRA_BENCH_BUILD_DIR), options);
    QString error;
    const QByteArray dylib = QFile::encodeName(root.dylib());
    if (!root.start(&error) || ::chown(dylib.constData(), 65534, 65534) != 0 || !root.install(&error)
        || ::truncate(dylib.constData(), 255 * 1024 * 1024) != 0) {
        state.SkipWithError(qPrintable(QStringLiteral("no bundle of a user: ") + error));
        return;
    }
    root.activate();
    auto owner = xpc::Connection::machService(vpn::helper::label, xpc::Connection::privileged);
    auto admin = xpc::Connection::machService(vpn::helper::label, xpc::Connection::privileged);
    owner->resume();
    admin->resume();
    const QStringList path{root.dylib()};
    // The first access waits for the first hash: nothing is known before it.
    if (!replied(*owner, vpn::selector::access, path)) {
        state.SkipWithError("the helper did not answer access");
        g_root->activate();
        return;
    }
    std::atomic_bool stop{false};
    std::thread touching([&] {
        while (!stop) {
            ::utimensat(AT_FDCWD, dylib.constData(), nullptr, 0);
            replied(*owner, vpn::selector::access, path);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::vector<double> micros;
    for (auto _ : state) {
        // Long enough for a few hashes of the file, each spaced after the last.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            const auto start = std::chrono::steady_clock::now();
            if (!replied(*admin, vpn::selector::getVersion, {})) {
                state.SkipWithError("the helper did not answer the version call");
                break;
            }
            micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            // Paced, so the helper's log (rotated at 1 MiB) keeps every hash line of the run.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    stop = true;
    touching.join();
    reportLatencies(state, micros);
    state.counters["calls"] = double(micros.size());
    state.counters["hashes"] = double(root.helperLog().count(QStringLiteral("hashed the bundle's core library")));
    g_root->activate();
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
    // Last: it runs a helper of its own on a root of its own.
    benchmark::RegisterBenchmark("helper/version_call_while_bundle_core_touched", versionCallWhileTheBundleCoreIsTouched)
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
