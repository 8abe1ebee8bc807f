// The administrator's region list of many nodes: from the node list to the
// first frame of the list at the window's size. Counters: the time per
// 1,000 nodes (the same at both sizes when the cost grows linearly), the
// widgets the list holds and the heap it took.
#include "account/account_service.h"
#include "account/user.h"
#include "bench_support.h"
#include "connection/node_service.h"
#include "connection/region_list.h"
#include "core/l10n/locale_service.h"
#include "ui/view_services.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QPixmap>

#include <malloc.h>

using namespace zatra;

namespace {

constexpr int nodesPerRegion = 10;
constexpr int countries = 200;

// The view-tree services a page finds above it, as the app root holds them.
class BenchRoot : public QWidget, public ViewServiceProvider {
public:
    BenchRoot()
    {
        User admin;
        admin.token = QStringLiteral("t0ken");
        admin.uid = QStringLiteral("1");
        admin.roles = {QStringLiteral("admin"), QStringLiteral("user")};
        m_account.setUser(admin);
        resize(420, 720);
    }

    QObject *viewService(const QMetaObject &type) override
    {
        if (&type == &NodeService::staticMetaObject) return &m_nodes;
        if (&type == &AccountService::staticMetaObject) return &m_account;
        if (&type == &LocaleService::staticMetaObject) return &m_locale;
        return nullptr;
    }
    NodeService &nodes() { return m_nodes; }

private:
    NodeService m_nodes;
    AccountService m_account;
    LocaleService m_locale;
};

// Ten nodes a region, several regions a country, one node in ten disabled.
QJsonObject fleetOf(int nodes)
{
    QJsonArray free;
    for (int i = 0; i < nodes; ++i) {
        const int region = i / nodesPerRegion;
        const int country = region % countries;
        const QString code = QString(QChar(u'a' + country / 26)) + QChar(u'a' + country % 26);
        QJsonObject node{{"id", i + 1},
                         {"name", QStringLiteral("node %1").arg(i)},
                         {"host", QStringLiteral("n%1.example").arg(i)},
                         {"ip", "198.51.100.7"},
                         {"port", 443},
                         {"region", QStringLiteral("%1_%2").arg(code).arg(region / countries)}};
        if (i % 10 == 9) node.insert("disable", true);
        free.append(node);
    }
    return QJsonObject{{"free", free}};
}

size_t heapInUse() { return mallinfo2().uordblks; }

void BM_AdminRegionList(benchmark::State &state)
{
    const int nodes = int(state.range(0));
    BenchRoot root;
    root.nodes().applyNodeList(fleetOf(nodes));
    root.show();
    double msSum = 0, widgets = 0, heapMb = 0;
    for (auto _ : state) {
        const size_t heapBefore = heapInUse();
        QElapsedTimer clock;
        clock.start();
        auto *list = new RegionList(QStringLiteral("free"), &root);
        list->resize(root.size());
        list->show();
        QPixmap frame = list->grab();
        benchmark::DoNotOptimize(frame);
        msSum += double(clock.nsecsElapsed()) / 1e6;
        widgets = double(list->findChildren<QWidget *>().size());
        heapMb = double(heapInUse() - heapBefore) / (1024.0 * 1024.0);
        delete list;
    }
    const double runs = double(state.iterations());
    state.counters["ms_per_1000_nodes"] = msSum / runs / (nodes / 1000.0);
    state.counters["widgets"] = widgets;
    state.counters["heap_mb"] = heapMb;
}
BENCHMARK(BM_AdminRegionList)->Arg(5000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return runQtBenchmarks<QApplication>(argc, argv);
}
