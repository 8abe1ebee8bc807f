// Per call: building and signing a request, handling a 100 KB JSON answer,
// and a whole signed request over TLS to a local devserver.
#include "base/install_settings.h"
#include "base/package_info.h"
#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/app/service_locator.h"
#include "devserver/dev_server.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace zatra;

namespace {

const QString kHost = QStringLiteral("https://api.example:8443");

void setUpContext()
{
    // As in the app, where package information is read once at start-up.
    if (!locator().isRegistered<platform::PackageInfo>())
        locator().registerSingleton<platform::PackageInfo>(std::make_shared<platform::PackageInfo>(platform::PackageInfo{"Zatra", "1.0.0", "1", "com.orvanta.app"}));
    AppContext::chosenHost = kHost;
    AppContext::workingHostList = {kHost};
    AppContext::deviceId = QStringLiteral("5f1c0b9e-8d7a-4c3e-9a51-0d2f6b7e8c41");
    AppContext::attributionMap = {{QStringLiteral("source"), QStringLiteral("promo & more")}};
    AppConfig::remoteConfig.insert(QStringLiteral("req_append_clipboard_data"), QStringLiteral("source|ref"));
}

QByteArray answerOfAbout(qsizetype bytes)
{
    QJsonArray items;
    QByteArray text;
    for (int i = 0; text.size() < bytes; ++i) {
        items.append(QJsonObject{{"id", i}, {"name", QStringLiteral("node-%1").arg(i)}, {"country", "de"},
                                 {"host", QStringLiteral("n%1.example.net").arg(i)}, {"load", 0.25 * (i % 4)}, {"premium", i % 3 == 0}});
        if (i % 50 == 0) text = QJsonDocument(QJsonObject{{"data", QJsonObject{{"nodes", items}}}}).toJson(QJsonDocument::Compact);
    }
    return QJsonDocument(QJsonObject{{"data", QJsonObject{{"nodes", items}}}, {"last_modified", QJsonObject{{"node_list", qint64(1714557600000)}}}})
        .toJson(QJsonDocument::Compact);
}

void BM_BuildAndSignGet(benchmark::State &state)
{
    setUpContext();
    GetOptions options;
    options.query = {{QStringLiteral("q"), QStringLiteral("typed text & more")}};
    for (auto _ : state) {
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
        auto handled = client.handleAnswer(answer, kHost, false, false);
        benchmark::DoNotOptimize(handled);
    }
    state.SetBytesProcessed(state.iterations() * answer.body.size());
    state.counters["body_bytes"] = double(answer.body.size());
}
BENCHMARK(BM_HandleAnswer100KB);

void BM_SignedGetOverTls(benchmark::State &state)
{
    QTemporaryDir dir;
    devserver::ServerOptions options;
    options.stateDir = dir.filePath("state").toStdString();
    devserver::Server server(options);
    devserver::ScriptedAnswer scripted;
    scripted.body = answerOfAbout(100 * 1024).toStdString();
    server.script("/nodes", scripted);
    std::string error;
    if (!server.start(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    QFile settings(dir.filePath("settings.json"));
    settings.open(QIODevice::WriteOnly);
    settings.write(QJsonDocument(QJsonObject{{"extraCaCertificates", QJsonArray{QString::fromStdString(server.caCertificatePath())}}}).toJson());
    settings.close();
    qputenv("ZATRA_SETTINGS", QFile::encodeName(settings.fileName()));
    platform::InstallSettings::reload();

    setUpContext();
    const QString host = QStringLiteral("https://127.0.0.1:%1").arg(server.httpsPort());
    AppContext::chosenHost = host;
    AppContext::workingHostList = {host};
    ApiClient client;
    for (auto _ : state) {
        QJsonObject answer = QCoro::waitFor(client.apiGet(QStringLiteral("/nodes")));
        if (answer.contains("error")) state.SkipWithError("request failed");
        benchmark::DoNotOptimize(answer);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    if (server.badSignatureCount() != 0) state.SkipWithError("the server refused a signature");
}
BENCHMARK(BM_SignedGetOverTls)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
