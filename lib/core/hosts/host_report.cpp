/*
 * Tells the server which hosts failed, takes over the host and page lists it sends back, and
 * condenses failures for display. reportAndTakeOver runs once a search has found a host: it builds
 * the payload, sends it through reportInvalidHosts and replaces the lists in hostState() before
 * starting their writes. If the chosen host is not among the reported hubs, it is kept for the
 * time being while retestReportedHubs tries to move to one that is. Apart from that,
 * representativeFailures uses failureGroup to reduce a list of failures to two entries at most.
 */
#include "core/hosts/host_report.h"

#include "core/api/api_client.h"
#include "core/api/api_constants.h"
#include "core/api/api_exception.h"
#include "core/app/app_context.h"
#include "core/app/app_log.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "core/app/core_seam.h"
#include "core/app/root_context.h"
#include "core/app/service_locator.h"
#include "core/hosts/host_heartbeat.h"
#include "core/hosts/host_settings.h"
#include "core/hosts/host_state.h"
#include "core/storage/preference_keys.h"
#include "core/storage/secure_storage.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <stdexcept>

namespace zatra {
namespace {

using hosts::cleanedList;
using hosts::compactText;

const QString reportPath = QStringLiteral("/api/v2/domain/report");

void writeNeedleList()
{
    const QString json =
        QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(hostState().storedNeedleList)).toJson(QJsonDocument::Compact));
    detach(secureWrite(securekey::needleList, json));
}

// The reported hubs are tested again after the current work; the stored list
// becomes exactly those hubs only once one of them wins.
QCoro::Task<> retestReportedHubs(QStringList hubs, QStringList untested, bool manualHost)
{
    co_await appDelay(0);
    // A host is already known at this point, so without mayReplace no hub could take over.
    Heartbeats started = testHosts([] {}, manualHost, untested, true);
    for (auto &heartbeat : started) co_await heartbeat;
    // If no hub won, the lists stay as reportAndTakeOver left them, with the old chosen host
    // included.
    if (!hubs.contains(hostState().chosenHost)) co_return;
    hostState().workingHostList = hubs;
    hostState().storedHostList = hubs;
    writeStoredHostList();
}

// Lower case, so that the search for "timed out" finds any spelling.
QString failureText(const QJsonObject &failure) { return compactText(failure).toLower(); }

} // namespace

namespace hosts {

QStringList cleanedList(const QJsonValue &value)
{
    // A value that is not an array gives an empty list; ["a", "", null, 5, "a"] gives ["a", "5"].
    QStringList out;
    for (const QJsonValue &item : value.toArray()) {
        const QString text = item.isString() ? item.toString() : item.isNull() || item.isUndefined() ? QString() : compactText(item);
        if (!text.isEmpty() && !out.contains(text)) out.append(text);
    }
    return out;
}

QCoro::Task<> reportAndTakeOver(QList<QJsonObject> failures, QStringList failedHosts, bool manualHost)
{
    OrderedJsonObject payload = domainReportPayload(failures);
    if (rootContext()) {
        const std::optional<QStringList> identity = coreSeam().rootUserIdentity();
        if (identity && !identity->isEmpty() && !identity->first().isEmpty()) payload.insert(QStringLiteral("token"), identity->first());
    }
    QJsonObject reply;
    try {
        const auto client = locator().get<ApiClient>();
        reply = co_await reportInvalidHosts(*client, std::move(payload));
    } catch (const std::exception &e) {
        appLog(QStringLiteral("domain report failed: ") + QString::fromUtf8(e.what()));
        // Without a valid reply, all lists stay as they were.
        co_return;
    }

    QStringList needles;
    for (const QString &needle : cleanedList(reply.value(QStringLiteral("needle"))))
        if (hosts::isAcceptablePage(needle)) needles.append(needle);
    // An empty or wholly refused needle list keeps the pages known so far.
    if (!needles.isEmpty()) {
        hostState().workingNeedleList = needles;
        hostState().storedNeedleList = needles;
        writeNeedleList();
    }

    QStringList hubs;
    for (const QString &reported : cleanedList(reply.value(QStringLiteral("hub")))) {
        // Trimmed before the comparison, so "h/" and "h" count as one hub.
        const QString hub = hosts::withoutTrailingSlash(reported);
        if (hubs.contains(hub)) continue;
        if (hosts::isAcceptableHost(hub)) hubs.append(hub);
        else appLog(QStringLiteral("reported hub dropped: not an https base address"));
    }
    // Without a usable hub the host lists stay, though new needles have already been taken over.
    if (hubs.isEmpty()) co_return;
    hostState().workingHostList = hubs;
    // Sets chosenHostListed against the list just assigned; the next test relies on this order.
    updateTestHubParam();
    if (hostState().chosenHostListed || manualHost) {
        hostState().storedHostList = hostState().workingHostList;
        writeStoredHostList();
        co_return;
    }
    // The chosen host works, so it stays listed until a reported hub has proved itself. With hubs
    // [a, b], chosen c and a failed, the lists hold a, b and c, and only b is tested again. If b
    // wins, both lists become a and b.
    hostState().chosenHostListed = true;
    hostState().workingHostList.append(hostState().chosenHost);
    hostState().storedHostList = hostState().workingHostList;
    writeStoredHostList();
    QStringList untested;
    for (const QString &hub : hubs)
        if (!failedHosts.contains(hub)) untested.append(hub);
    detach(retestReportedHubs(hubs, untested, manualHost));
}

} // namespace hosts

OrderedJsonObject domainReportPayload(const QList<QJsonObject> &failures)
{
    // The four arrays run in parallel: position i in each belongs to failure i. A missing value is
    // therefore added as null and not left out, which would shift the later ones.
    QJsonArray hubs, messages, types, codes;
    for (const QJsonObject &failure : failures) {
        const QJsonObject error = failure.value(api::key::error).toObject();
        const QJsonValue raw = error.value(api::key::raw);
        hubs.append(failure.value(api::key::host));
        // The raw error may be an object, whose text is taken, or a plain string, which is the
        // message itself and has no type.
        messages.append(raw.isObject() ? raw.toObject().value(api::key::text) : raw.isString() ? raw : QJsonValue());
        types.append(raw.isObject() ? raw.toObject().value(api::key::type) : QJsonValue());
        codes.append(error.contains(api::key::errorCode) ? QJsonValue(compactText(error.value(api::key::errorCode))) : QJsonValue());
    }
    return {{QStringLiteral("hub_invalid"), hubs},
            {QStringLiteral("msg"), messages},
            {QStringLiteral("error_type"), types},
            {QStringLiteral("error_code"), codes}};
}

QCoro::Task<QJsonObject> reportInvalidHosts(ApiClient &client, OrderedJsonObject payload)
{
    payload.insert(QStringLiteral("device_model"), appContext().deviceModel);
    payload.insert(QStringLiteral("device_os_version"), AppContext::osVersion());
    PostOptions options;
    options.raw = true;
    const QJsonObject reply = co_await client.apiPost(reportPath, std::move(payload), options);
    // Both checks throw on a bad reply; reportAndTakeOver catches that and leaves the lists alone.
    answerOrThrow(reply);
    okStatusOrThrow(reply);
    co_return reply;
}

FailureGroup failureGroup(const QJsonObject &failure)
{
    const QJsonObject error = failure.value(api::key::error).toObject();
    // Failures without a message form the group None, which representativeFailures does not show.
    if (!error.contains(api::key::message)) return FailureGroup::None;
    // A raw error that is not an object gives an empty type and ends up in Other.
    const QString type = error.value(api::key::raw).toObject().value(api::key::type).toString();
    if (type == api::failure::client)
        return failureText(failure).contains(QLatin1String("timed out")) ? FailureGroup::ClientTimeout : FailureGroup::ClientError;
    if (type == api::failure::timeout) return FailureGroup::Timeout;
    if (type == api::failure::tls) return FailureGroup::Tls;
    return FailureGroup::Other;
}

bool isConnectionFailure(const QJsonObject &failure)
{
    const FailureGroup group = failureGroup(failure);
    return group == FailureGroup::ClientError || group == FailureGroup::ClientTimeout;
}

QList<QJsonObject> representativeFailures(const QList<QJsonObject> &failures)
{
    QMap<FailureGroup, QList<int>> groups;
    for (int i = 0; i < failures.size(); ++i) groups[failureGroup(failures[i])].append(i);
    // Using value() instead of [] keeps a count from adding an empty group.
    const auto count = [&](FailureGroup group) { return qsizetype(groups.value(group).size()); };
    const auto first = [&](std::initializer_list<FailureGroup> order) -> std::optional<FailureGroup> {
        for (FailureGroup group : order)
            if (count(group) > 0) return group;
        return std::nullopt;
    };
    const auto amended = [&](FailureGroup group, const QString &suffix) {
        // Takes the earliest failure of the group, so the group must not be empty; the callers
        // pass only what first() returned.
        QJsonObject failure = failures[groups.value(group).first()];
        QJsonObject error = failure.value(api::key::error).toObject();
        error.insert(api::key::message, error.value(api::key::message).toString() + suffix);
        failure.insert(api::key::error, error);
        return failure;
    };

    QList<QJsonObject> out;
    // Takes the first of these groups that occurs. With two Timeout, one ClientTimeout, one
    // ClientError and one Tls failure, the first Timeout entry stands for them and its message
    // gains "2, 74081, 74001": its own count, then each other count right after its fixed digits.
    if (const auto group = first({FailureGroup::Timeout, FailureGroup::ClientTimeout, FailureGroup::ClientError})) {
        QString suffix;
        // When all failures belong to one group, the message stays without a suffix.
        if (count(*group) != failures.size()) {
            suffix = QString::number(count(*group));
            if (*group == FailureGroup::Timeout && count(FailureGroup::ClientTimeout) > 0)
                suffix += QStringLiteral(", 7408") + QString::number(count(FailureGroup::ClientTimeout));
            if (*group != FailureGroup::ClientError && count(FailureGroup::ClientError) > 0)
                suffix += QStringLiteral(", 7400") + QString::number(count(FailureGroup::ClientError));
        }
        out.append(amended(*group, suffix));
    }
    // In the same example this adds the Tls entry with the suffix "1", as there is one Tls failure
    // among five and no Other.
    if (const auto group = first({FailureGroup::Tls, FailureGroup::Other})) {
        QString suffix;
        if (count(*group) != failures.size()) {
            suffix = QString::number(count(*group));
            if (*group == FailureGroup::Tls && count(FailureGroup::Other) > 0)
                suffix += QStringLiteral(", 9500") + QString::number(count(FailureGroup::Other));
        }
        out.append(amended(*group, suffix));
    }
    return out;
}

} // namespace zatra
