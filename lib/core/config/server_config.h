#pragma once

#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <optional>

class QTimer;

namespace zatra {

struct RefreshOptions {
    bool byServerTime = false;
    std::optional<std::chrono::milliseconds> maxAge;
};

// What a refresh ended in: the error that stopped it, or none.
struct RefreshOutcome {
    std::exception_ptr error;
    bool ok() const { return !error; }
};

// Fetches, stores and applies the configuration answer when it is stale.
// Never raises.
QCoro::Task<RefreshOutcome> refreshServerConfig(RefreshOptions options = {});
// The "ok" answer; raises on a refusal, and on a failed request once a host is known.
QCoro::Task<QJsonObject> fetchServerConfig();
// Applies an answer in the fixed order; steps that others own are started, not waited for.
void applyServerConfig(const QJsonObject &answer, const std::optional<QString> &language = std::nullopt);
// Adds the hosts and needles the setting brings to the stored lists; never removes.
QCoro::Task<> applyHubLists();
// The refresh interval ("config_update_interval", 15 when missing or under 1).
void applyConfigInterval();
void startConfigTimer();

// The configuration check's interval and timer. Owned by the service locator;
// main thread only.
struct ServerConfigState {
    ServerConfigState() = default;
    ServerConfigState(const ServerConfigState &) = delete;
    ServerConfigState &operator=(const ServerConfigState &) = delete;
    ~ServerConfigState();

    std::optional<int> configIntervalMinutes;
    // Made on first use, stopped; it goes with this state.
    QTimer *configTimer();

private:
    QPointer<QTimer> m_configTimer;
};

// The process's configuration-check state; a test makes it afresh.
ServerConfigState &serverConfigState();

// The remote value as it is kept: "\n" sequences as line breaks, "&nbsp;" as spaces.
QString unescapedRemoteText(const QString &serverValue);

} // namespace zatra
