#include "core/hosts/host_retry.h"

#include "core/app/app_context.h"
#include "core/app/app_log.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "core/app/core_seam.h"
#include "core/app/root_context.h"
#include "core/hosts/host_discovery.h"
#include "core/hosts/host_heartbeat.h"
#include "core/hosts/host_state.h"

#include <QPointer>
#include <QTimer>

#include <chrono>

namespace zatra {
namespace {

const QString retryTimerName = QStringLiteral("hostRetryTimer");
constexpr qint64 retryIntervalMs = 60000;

struct RetryEnd {
    bool done = false;
    bool failed = false;
};

} // namespace

QCoro::Task<> retryHostDiscovery(HostRetryOptions options)
{
    if (hostState().hostRetryRunning) co_return;
    if (!rootContext()) co_return;
    hostState().hostRetryRunning = true;
    std::function<void()> closeLoading;
    if (!options.silent) closeLoading = coreSeam().showRetryLoading();
    hostState().apiHostKnown = false;

    // Done once: a second winner of this run changes nothing. A late winner
    // after the failure still ends it as done, as it always did.
    auto end = std::make_shared<RetryEnd>();
    auto onDone = [options, closeLoading, end] {
        if (end->done) return;
        end->done = true;
        coreSeam().finishHostRetry(options, closeLoading);
    };
    auto onError = [silent = options.silent, closeLoading, end](QList<QJsonObject> failures) {
        if (end->done) return;
        end->failed = true;
        hostState().hostRetryRunning = false;
        if (silent) return;
        if (closeLoading) closeLoading();
        coreSeam().showNetworkProblemPrompt(std::move(failures));
    };
    try {
        co_await discoverHosts(onDone, onError);
    } catch (const std::exception &e) {
        appLog(QStringLiteral("host retry failed: ") + QString::fromUtf8(e.what()));
    }
    if (end->done || end->failed) co_return;
    // Another run (the return to the foreground, the repair, a manual host's
    // heartbeat) found the host while this one walked its sources.
    if (hostState().apiHostKnown) {
        onDone();
        co_return;
    }
    end->failed = true;
    if (closeLoading) closeLoading();
    hostState().hostRetryRunning = false;
}

namespace {

// The home page whose retry a failed search starts again, so a host lost while it was known is searched
// for again, and the next try comes an interval after the last search ended, never skipped by a slow one.
QPointer<QObject> &retryOwner()
{
    static QPointer<QObject> owner;
    return owner;
}

void stopRetryTimers(QObject *homePage)
{
    for (QTimer *timer : homePage->findChildren<QTimer *>(retryTimerName, Qt::FindDirectChildrenOnly)) {
        timer->stop();
        timer->deleteLater();
        timer->setObjectName(QString());
    }
}

} // namespace

void cancelHostRetryTimer(QObject *homePage)
{
    if (!homePage) return;
    stopRetryTimers(homePage);
    if (retryOwner() == homePage) retryOwner().clear();
}

void startHostRetryTimer(QObject *homePage)
{
    if (!homePage) return;
    stopRetryTimers(homePage);
    retryOwner() = homePage;
    if (hostState().apiHostKnown) return;
    QTimer *timer = makeAppTimer(retryIntervalMs, homePage);
    timer->setObjectName(retryTimerName);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [timer] {
        timer->deleteLater();
        timer->setObjectName(QString());
        if (hostState().apiHostKnown) return;
        detach(retryHostDiscovery({.hostOnly = true, .silent = true}));
        // A retry already running starts the next at its end; one that could not start (no window yet) is tried later.
        if (!hostState().hostRetryRunning) restartHostRetryAfterFailedSearch();
    });
    timer->start();
}

void restartHostRetryAfterFailedSearch()
{
    if (QObject *owner = retryOwner(); owner && !hostState().apiHostKnown) startHostRetryTimer(owner);
}

QCoro::Task<> recheckHostsOnResume()
{
    const std::optional<QString> manual = hosts::manualHostPreference();
    const bool manualFlag = manual && *manual == hostState().chosenHost;
    bool whole = false;
    int minutes =
        appConfig().remoteConfig.value(QStringLiteral("domain_check_period")).value_or(QStringLiteral("2")).trimmed().toInt(&whole);
    if (!whole) minutes = 2;
    const QString manualHost = manual.value_or(QString());
    auto onDone = [manualFlag, manualHost] {
        if (!manualFlag) return;
        setChosenHost(manualHost);
        updateTestHubParam();
    };
    const std::optional<std::chrono::milliseconds> interval = std::chrono::milliseconds(qint64(minutes) * 60000);
    co_await discoverHosts(onDone, {}, manualFlag, interval);
}

} // namespace zatra
