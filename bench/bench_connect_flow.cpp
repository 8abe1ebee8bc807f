// Click to connected: the connect flow from toggleConnection until the run
// has ended with the tunnel connected, against the real helper under
// zatra-launchd in a temporary system root, through the host's plugin and the
// XPC stand-in. It runs from a bundle of its own that holds core.dylib, as
// the app does, so the tunnel takes the state asked for at the first read
// after "on" and the tunnel service's 500 ms status poll never waits (the
// shortest iteration would show it). Each iteration stops the tunnel again,
// untimed.
//   flow/visitor   a user with time left who is not signed in: no API request
//   flow/signed_in a signed-in user: the status refresh against the devserver over TLS first
#include "account/account_service.h"
#include "account/guest_mode.h"
#include "app/app_root.h"
#include "authorization.h"
#include "base/bundle.h"
#include "bench_support.h"
#include "connection/connect_flow.h"
#include "connection/core_library.h"
#include "connection/node_service.h"
#include "connection/tunnel_constants.h"
#include "connection/tunnel_service.h"
#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/app/service_locator.h"
#include "core/app/startup.h"
#include "core/hosts/host_state.h"
#include "core/storage/secure_storage.h"
#include "devserver/demo_service.h"
#include "support/api_test_server.h"
#include "support/helper_root.h"
#include "ui/navigator.h"
#include "ui/page_base.h"
#include "vek_xpc.h"
#include "vpn_plugin.h"

#include <QApplication>
#include <QJsonArray>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace zatra;

namespace {

// The home page as far as the flow needs one.
class BenchHome : public PageBase, public GuestFlowHost {
public:
    BenchHome() : flow(new ConnectFlow(this, this)) {}
    ConnectFlow *flow;
    QWidget *guestContext() override { return this; }
    bool guestFlowRunning() const override { return false; }
    void setGuestFlowRunning(bool) override {}
    void connectAfterGuest() override {}

protected:
    void rebuild() override {}
};

struct World {
    engine::BinaryMessenger messenger;
    // How long the helper took over "on" in the last start, from the call to its answer.
    double onMs = 0;
    std::shared_ptr<TunnelService> tunnel;
    AppRoot *root = nullptr;
    BenchHome *home = nullptr;
};
World *g_world = nullptr;

void report(benchmark::State &state, std::vector<double> &ms, std::vector<double> &onMs)
{
    if (ms.empty()) return;
    std::sort(onMs.begin(), onMs.end());
    state.counters["on_median_ms"] = onMs[onMs.size() / 2];
    std::sort(ms.begin(), ms.end());
    const auto at = [&](size_t percent) { return ms[std::min(ms.size() - 1, ms.size() * percent / 100)]; };
    state.counters["min_ms"] = ms.front();
    state.counters["median_ms"] = at(50);
    state.counters["p10_ms"] = at(10);
    state.counters["p90_ms"] = at(90);
    state.counters["max_ms"] = ms.back();
}

bool runToEnd(ConnectFlow &flow)
{
    QCoro::waitFor(flow.toggleConnection());
    return !flow.inProgress();
}

void clickToConnected(benchmark::State &state, const QString &token)
{
    World &world = *g_world;
    AccountService &account = *world.root->accountService();
    if (token.isEmpty()) {
        User user;
        user.token = QStringLiteral("bench");
        user.uid = QStringLiteral("7");
        user.endTime = AppClock::now().addDays(10);
        user.flow = 1e10;
        account.setUser(user);
    } else {
        StatusQuery query;
        query.token = token;
        account.setUser(QCoro::waitFor(fetchUserStatus(*locator().get<ApiClient>(), query)));
    }
    ConnectFlow &flow = *world.home->flow;
    std::vector<double> ms;
    std::vector<double> onMs;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const bool ended = runToEnd(flow);
        const double elapsed = double(clock.nsecsElapsed()) / 1e6;
        state.SetIterationTime(elapsed / 1e3);
        ms.push_back(elapsed);
        onMs.push_back(world.onMs);
        if (!ended || !world.tunnel->isConnected() || flow.statusKey() != QLatin1String("connected")) {
            state.SkipWithError("the start did not end connected");
            break;
        }
        state.PauseTiming();
        runToEnd(flow);
        state.ResumeTiming();
        if (world.tunnel->tunneled()) {
            state.SkipWithError("the stop did not end disconnected");
            break;
        }
    }
    report(state, ms, onMs);
}

void visitor(benchmark::State &state) { clickToConnected(state, {}); }
void signedIn(benchmark::State &state) { clickToConnected(state, QStringLiteral("demo-signed-in")); }

bool setUp(World &world, test::HelperRoot &helper, test::ApiTestServer &api, QString *error)
{
    if (coreLibraryMissing()) {
        *error = QStringLiteral("no core.dylib beside the benchmark: it must run from its bundle");
        return false;
    }
    if (!helper.start(error)) return false;
    helper.activate();
    platform::setBundleContentsPath(helper.bundleContents());
    const auto plugin = std::make_shared<VPNPlugin>(std::make_shared<VEKXPC>(std::make_shared<launchd::FixedApprover>(true)));
    platform::setBundleContentsPath(QStringLiteral(ZATRA_BENCH_CONTENTS));
    world.messenger.setMethodCallHandler(
        tunnel::channelName, [&world, plugin](const engine::MethodCall &call, const engine::MethodReply &reply) {
            if (call.method != tunnel::method::on) return plugin->handleMethodCall(call, reply);
            const auto clock = std::make_shared<QElapsedTimer>();
            clock->start();
            plugin->handleMethodCall(call, engine::MethodReply([&world, clock, reply](const engine::ChannelResult &result) {
                                         world.onMs = double(clock->nsecsElapsed()) / 1e6;
                                         reply(result);
                                     }));
        });

    devserver::addDemoRoutes(api.server());
    const QJsonObject onlyThisServer{{QStringLiteral("apiHosts"), QJsonArray()}, {QStringLiteral("backupPages"), QJsonArray()}};
    if (!api.start(error, onlyThisServer)) return false;
    AppContext::setAppId(QStringLiteral("zatrabench"));
    QCoro::waitFor(registerServices());
    // No keyring in a benchmark run: the user stays in memory.
    locator().registerSingleton<SecureStorage>(std::make_shared<MemorySecureStorage>(secureStorageAccount(QStringLiteral("zatrabench"))));
    world.tunnel = std::make_shared<TunnelService>(&world.messenger);
    locator().registerSingleton<TunnelService>(world.tunnel);
    api.useAsChosenHost();
    hostState().apiHostKnown = true;

    world.root = new AppRoot;
    world.root->resize(420, 720);
    world.root->show();
    world.home = new BenchHome;
    RouteInfo route;
    route.location = route.matchedPath = route.pattern = QStringLiteral("/");
    route.name = QStringLiteral("home");
    world.root->navigator()->push(world.home, route);

    Node node;
    node.type = QStringLiteral("free");
    node.name = QStringLiteral("Bench");
    node.host = QStringLiteral("n1.nodes.test");
    node.ip = QStringLiteral("127.0.0.1");
    node.port = QStringLiteral("443");
    world.root->nodeService()->setSelection(NodeSelection{QStringLiteral("free"), QStringLiteral("jp"), node});

    QCoro::waitFor(world.tunnel->requestAccess());
    QCoro::waitFor(world.tunnel->initCore());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    platform::setBundleContentsPath(QStringLiteral(ZATRA_BENCH_CONTENTS));
    test::HelperRoot helper(QStringLiteral(ZATRA_BENCH_BUILD_DIR));
    test::ApiTestServer api;
    World world;
    QString error;
    if (!setUp(world, helper, api, &error)) {
        std::fprintf(stderr, "bench_connect_flow: %s\n", qPrintable(error));
        return 1;
    }
    g_world = &world;

    benchmark::RegisterBenchmark("flow/visitor", visitor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
    benchmark::RegisterBenchmark("flow/signed_in", signedIn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    delete world.root;
    const std::weak_ptr<ApiClient> client = locator().getIfReady<ApiClient>();
    locator().reset();
    spinUntil([&] { return client.expired(); });
    return 0;
}
