// Per call: building and signing a request, handling a 100 KB JSON answer,
// a whole signed request over TLS to a local devserver, and ten in a row on
// one client (first against the rest).
#include "base/install_settings.h"
#include "base/package_info.h"
#include "bench_support.h"
#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/app/service_locator.h"
#include "core/hosts/host_state.h"
#include "devserver/dev_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace zatra;

namespace {

// Only a label for the benchmarks that send nothing: it is put into the host state and passed to
// handleAnswer. TlsServer::start sets the devserver's address over it.
const QString apiHost = QStringLiteral("https://api.example:8443");

// Fills the process-wide state the client code works from. Several benchmarks call it in one
// process, and the library may enter a benchmark more than once, so the registration is guarded
// while the other values are simply set again.
void setUpContext()
{
    // As in the app, where package information is read once at start-up.
    if (!locator().isRegistered<platform::PackageInfo>())
        locator().registerSingleton<platform::PackageInfo>(
            std::make_shared<platform::PackageInfo>(platform::PackageInfo{"Zatra", "1.0.0", "1", "com.orvanta.app"}));
    hostState().chosenHost = apiHost;
    hostState().workingHostList = {apiHost};
    appContext().deviceId = QStringLiteral("5f1c0b9e-8d7a-4c3e-9a51-0d2f6b7e8c41");
    // The space and the ampersand cannot stand raw in a query value, so this text needs escaping
    // wherever it goes into one.
    appContext().attributionMap = {{QStringLiteral("source"), QStringLiteral("promo & more")}};
    // Of the two names, source is a key of the attribution map above and ref is not.
    appConfig().remoteConfig.insert(QStringLiteral("req_append_clipboard_data"), QStringLiteral("source|ref"));
}

// Adds nodes until the last measured text has reached the wanted size. The size is measured at
// items 1, 51, 101 and so on, so the result overshoots: for 1024 bytes one item is too little, and
// the loop ends with 51 items. Zero bytes gives an empty list.
QByteArray answerOfAbout(qsizetype bytes)
{
    QJsonArray items;
    QByteArray text;
    for (int i = 0; text.size() < bytes; ++i) {
        items.append(QJsonObject{{"id", i},
                                 {"name", QStringLiteral("node-%1").arg(i)},
                                 {"country", "de"},
                                 {"host", QStringLiteral("n%1.example.net").arg(i)},
                                 {"load", 0.25 * (i % 4)},
                                 {"premium", i % 3 == 0}});
        // Each measurement serialises the whole list again, so measuring after every item would
        // make the work grow with the square of the count.
        if (i % 50 == 0) text = QJsonDocument(QJsonObject{{"data", QJsonObject{{"nodes", items}}}}).toJson(QJsonDocument::Compact);
    }
    // The last_modified part is added after the measuring and comes on top of the wanted size.
    return QJsonDocument(
               QJsonObject{{"data", QJsonObject{{"nodes", items}}}, {"last_modified", QJsonObject{{"node_list", qint64(1714557600000)}}}})
        .toJson(QJsonDocument::Compact);
}

void BM_BuildAndSignGet(benchmark::State &state)
{
    setUpContext();
    GetOptions options;
    options.query = {{QStringLiteral("q"), QStringLiteral("typed text & more")}};
    for (auto _ : state) {
        // The path already has a query of its own, so the one from the options has to be joined to
        // it. Nothing is sent.
        RequestAddress address = buildGetAddress(QStringLiteral("/light/dispatch/v2?cmd=status"), options);
        benchmark::DoNotOptimize(address);
    }
}
BENCHMARK(BM_BuildAndSignGet);

void BM_BuildAndSignPost(benchmark::State &state)
{
    setUpContext();
    const OrderedJsonObject params{{"name", "someone@example.com"}, {"code", "123456"}, {"nested", QJsonObject{{"a", 1}}}};
    for (auto _ : state) {
        // The conversion to UTF-8 bytes is timed along with the building.
        QByteArray body = buildPostBody(params, {}).toJsonText().toUtf8();
        benchmark::DoNotOptimize(body);
    }
}
BENCHMARK(BM_BuildAndSignPost);

void BM_HandleAnswer100KB(benchmark::State &state)
{
    setUpContext();
    ApiClient client;
    HttpAnswer answer;
    answer.status = 200;
    answer.reasonPhrase = QStringLiteral("OK");
    answer.contentType = "application/json; charset=utf-8";
    answer.body = answerOfAbout(100 * 1024);
    for (auto _ : state) {
        // The answer is made by hand before the loop, so neither the network nor the making of the
        // body is in the time.
        auto handled = client.handleAnswer(answer, apiHost, {});
        benchmark::DoNotOptimize(handled);
    }
    state.SetBytesProcessed(state.iterations() * answer.body.size());
    state.counters["body_bytes"] = double(answer.body.size());
}
BENCHMARK(BM_HandleAnswer100KB);

// A devserver over TLS serving a 100 KB answer at /nodes, trusted and chosen as the host.
class TlsServer {
public:
    // The order matters: the port and the CA path are asked for once the server runs, the settings
    // that name the CA are loaded before a caller makes its client, and the host is set last.
    bool start(std::string *error, qsizetype answerBytes = 100 * 1024)
    {
        devserver::ServerOptions options;
        options.stateDir = m_dir.filePath("state").toStdString();
        m_server = std::make_unique<devserver::Server>(options);
        // A route, not a scripted answer: scripted answers close their connection.
        const std::string body = answerOfAbout(answerBytes).toStdString();
        // The handler keeps its own copy of the body, since it serves requests long after start
        // has returned.
        m_server->addRoute("GET", "/nodes", [body](const httplib::Request &, httplib::Response &res) {
            res.set_content(body, "application/json; charset=utf-8");
        });
        if (!m_server->start(error)) return false;
        QFile settings(m_dir.filePath("settings.json"));
        settings.open(QIODevice::WriteOnly);
        settings.write(
            QJsonDocument(QJsonObject{{"extraCaCertificates", QJsonArray{QString::fromStdString(m_server->caCertificatePath())}}})
                .toJson());
        // Closing flushes the text to disk, so the reload below reads a complete file.
        settings.close();
        qputenv("ZATRA_SETTINGS", QFile::encodeName(settings.fileName()));
        platform::InstallSettings::reload();

        setUpContext();
        // This must follow setUpContext, which sets the made-up host.
        const QString host = QStringLiteral("https://127.0.0.1:%1").arg(m_server->httpsPort());
        hostState().chosenHost = host;
        hostState().workingHostList = {host};
        return true;
    }
    // Valid only after start, which creates the server; before that the pointer is null.
    devserver::Server &server() { return *m_server; }

private:
    // Declared before the server and so destroyed after it: the server is gone before its state
    // directory is removed.
    QTemporaryDir m_dir;
    std::unique_ptr<devserver::Server> m_server;
};

void BM_SignedGetOverTls(benchmark::State &state)
{
    TlsServer tls;
    std::string error;
    if (!tls.start(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    ApiClient client;
    for (auto _ : state) {
        QJsonObject answer = QCoro::waitFor(client.apiGet(QStringLiteral("/nodes")));
        if (answer.contains("error")) state.SkipWithError("request failed");
        benchmark::DoNotOptimize(answer);
        // Objects given to deleteLater are freed here, because no outer event loop runs between
        // the calls and they would pile up over the run.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    if (tls.server().badSignatureCount() != 0) state.SkipWithError("the server refused a signature");
}
BENCHMARK(BM_SignedGetOverTls)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Ten sequential signed GETs from a fresh client: the first pays the
// connection and TLS handshake, the rest reuse the connection. The argument
// is the answer's size in bytes.
void BM_TenSequentialGets(benchmark::State &state)
{
    TlsServer tls;
    std::string error;
    if (!tls.start(&error, qsizetype(state.range(0)))) {
        state.SkipWithError(error.c_str());
        return;
    }
    double firstMs = 0;
    double restMs = 0;
    for (auto _ : state) {
        // A new client for each iteration makes request 0 the one without an open connection every
        // time.
        ApiClient client;
        for (int i = 0; i < 10; ++i) {
            QElapsedTimer clock;
            clock.start();
            QJsonObject answer = QCoro::waitFor(client.apiGet(QStringLiteral("/nodes")));
            const double ms = double(clock.nsecsElapsed()) / 1e6;
            if (answer.contains("error")) state.SkipWithError("request failed");
            (i == 0 ? firstMs : restMs) += ms;
            // Runs after the time was read, so the deletions count in neither sum.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    // The 9 is the ten requests less the first. With 3 iterations, firstMs 30 and restMs 54, the
    // first takes 10 ms, the others 54 / 3 / 9 = 2 ms each, and the ratio is 5.
    const double runs = double(state.iterations());
    state.counters["first_ms"] = firstMs / runs;
    state.counters["rest_ms_each"] = restMs / runs / 9;
    state.counters["first_over_rest"] = restMs > 0 ? (firstMs / runs) / (restMs / runs / 9) : 0;
    if (tls.server().badSignatureCount() != 0) state.SkipWithError("the server refused a signature");
}
BENCHMARK(BM_TenSequentialGets)->Arg(100 * 1024)->Arg(1024)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char **argv) { return runQtBenchmarks(argc, argv); }
