// Reading the hosts of a backup page of 2,000 and of 20,000 hosts, as one
// enciphered block and as a block per host. The page is read whole; the
// discovery then takes its first 64 hosts. Counter: the time per host (the
// same at both sizes when the cost grows linearly).
#include "bench_support.h"
#include "core/hosts/backup_page.h"
#include "core/hosts/host_settings.h"
#include "devserver/host_service.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace zatra;

namespace {

std::vector<std::string> hostsOf(int count)
{
    std::vector<std::string> hosts;
    for (int i = 0; i < count; ++i) hosts.push_back("https://h" + std::to_string(i) + ".example:8443");
    return hosts;
}

QString base64(const QString &word) { return QString::fromLatin1(word.toUtf8().toBase64()); }

// Each host enciphered on its own between its markers, a line each.
QString pageHostByHost(int count)
{
    const QString open = base64(hosts::backupOpeningWord());
    const QString close = base64(hosts::backupClosingWord());
    QString body = QStringLiteral("<!DOCTYPE html><html><body><p>Release notes.</p><pre>");
    for (const std::string &host : hostsOf(count)) body += open + QString::fromStdString(devserver::encipherForApp(host)) + close + u'\n';
    return body + QStringLiteral("</pre></body></html>");
}

void readPage(benchmark::State &state, const QString &body, int count)
{
    double msSum = 0;
    qsizetype found = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        found = hosts::hostsFromBackupPage(body, hosts::backupOpeningWord(), hosts::backupClosingWord()).size();
        msSum += double(clock.nsecsElapsed()) / 1e6;
    }
    if (found != count) state.SkipWithError("hosts were lost");
    state.counters["us_per_host"] = msSum * 1e3 / double(state.iterations()) / count;
}

void BM_BackupPageOneBlock(benchmark::State &state)
{
    const int count = int(state.range(0));
    readPage(state, QString::fromStdString(devserver::backupPageBody(hostsOf(count))), count);
}
BENCHMARK(BM_BackupPageOneBlock)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_BackupPageHostByHost(benchmark::State &state)
{
    const int count = int(state.range(0));
    readPage(state, pageHostByHost(count), count);
}
BENCHMARK(BM_BackupPageHostByHost)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) { return runQtBenchmarks(argc, argv); }
