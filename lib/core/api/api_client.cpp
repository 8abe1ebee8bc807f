/*
 * Turns an API path into a JSON answer: the address is built, the request runs under one deadline,
 * and the result is judged. exchange loops over sendOnce, following redirects and pausing before
 * repeats on 503, and ends with either an answer or a failure. Failures from the wire and from
 * judging the answer both go through handleFailure, which logs an event and returns them as an
 * answer object. The deadline, the connection's callback and the waiting coroutine meet in one
 * Steps object, so timedOut has to be checked after each wait, before the outcome is used.
 */
#include "core/api/api_client.h"

#include "core/analytics/analytics_service.h"
#include "core/api/api_constants.h"
#include "core/api/http_connection.h"
#include "core/api/trust_store.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "core/config/server_config.h"
#include "core/hosts/host_state.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "engine/completer.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QTimer>

#include <cmath>

namespace zatra {
namespace {

// Qt objects that a resumed request may still be inside of (a reply's
// finished signal, a timer's timeout) are deleted later, never on the spot.
struct LaterDeleter {
    void operator()(QObject *object) const
    {
        if (!object) return;
        // Disconnected at once, because the object lives on until the event loop deletes it; a
        // dropped timer must not fire in that time.
        object->disconnect();
        object->deleteLater();
    }
};
template<typename T>
using Later = std::unique_ptr<T, LaterDeleter>;

// Repeat 0 waits the first pause unchanged. With a first pause of 100 and a growth of 2, repeats
// 0, 1 and 2 would wait 100, 200 and 400 ms.
qint64 retryPauseMs(int repeat) { return std::llround(double(api::firstRetryPauseMs) * std::pow(api::retryPauseGrowth, repeat)); }

// Other 3xx statuses, such as 304, are not followed and count as plain answers.
bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// What is sent on the wire: the path and query exactly as encoded.
QByteArray wireTarget(const QUrl &url)
{
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    // An address without a path still needs the slash: a bare query "?x=1" becomes "/?x=1". The
    // fragment is never sent.
    if (!target.startsWith('/')) target.prepend('/');
    return target;
}

struct WireRequest {
    QByteArray method;
    QUrl url;
    QByteArray body;
    QByteArray contentType;
    // The default serves the POST, which sets no limit of its own.
    qint64 bodyLimit = api::answerBodyLimit;
};

// Shared with the deadline's callback, which may fire at any step.
struct Steps {
    // Replaced before each wait. Callbacks hold copies, and completing a copy wakes whoever waits
    // on the original.
    engine::Completer<> step;
    // Set only while a send is running, so during a pause the deadline has nothing to abort. It
    // turns null by itself if the connection is deleted.
    QPointer<HttpConnection> current;
    bool timedOut = false;
};

// Waits for the next step of the exchange, or for the deadline.
QCoro::Task<> nextStep(std::shared_ptr<Steps> steps)
{
    // A step that is already complete, as when the callback ran inside send, is not waited for.
    engine::Completer<> step = steps->step;
    if (!step.isCompleted()) co_await step.future();
}

// One request on one connection, written once. A GET takes an idle
// connection the pool still finds open; a connection that fails once the
// request is written ends the call, since the server may have acted on it.
QCoro::Task<WireOutcome> sendOnce(QPointer<ConnectionPool> pool, WireRequest request, std::shared_ptr<Steps> steps)
{
    const bool pooled = request.method == "GET";
    // pool is null once the pool has been deleted; the request then opens a connection of its own.
    Later<HttpConnection> connection(pooled && pool ? pool->take(Origin::of(request.url)) : nullptr);
    if (!connection) connection.reset(new HttpConnection(Origin::of(request.url)));
    // Step and connection are set before send, so that the callback and the deadline both reach
    // this send and not the one before.
    steps->step = engine::Completer<>();
    steps->current = connection.get();
    // Shared with the callback, so a result that comes late still has a place to go after this
    // frame has ended.
    auto got = std::make_shared<WireOutcome>();
    connection->send(request.method, wireTarget(request.url), request.body, request.contentType, pooled, request.bodyLimit,
                     [wake = steps->step, got](WireOutcome result) mutable {
                         *got = std::move(result);
                         wake.complete();
                     });
    co_await nextStep(steps);
    steps->current = nullptr;
    // The deadline wins over any result that arrived with it, and the connection is dropped
    // instead of going back to the pool.
    if (steps->timedOut) co_return WireOutcome();
    WireOutcome outcome = *got;
    // Only a GET that got an answer hands its connection over, and release passes the ownership to
    // the pool. In every other case the connection is deleted later.
    if (outcome.answer && pooled && pool) pool->give(connection.release());
    co_return outcome;
}

RequestFailure redirectRefusedFailure()
{
    return {api::failure::plain, api::failure::plain + QStringLiteral(": ") + api::failure::redirectRefused, api::code::other};
}

// One request with its repeats on 503. Redirects are followed only for a GET
// and only on the same https origin; any other is refused.
QCoro::Task<Exchange> exchange(QPointer<ConnectionPool> pool, WireRequest request, std::chrono::milliseconds timeout, QString address,
                               bool absolute)
{
    Exchange result;
    auto steps = std::make_shared<Steps>();
    // One deadline covers the whole exchange: redirects, repeats and pauses all use up the same
    // time. As a local it is disconnected on every way out.
    Later<QTimer> deadline(makeAppTimer(timeout.count(), nullptr, true));
    deadline->setTimerType(Qt::PreciseTimer);
    QObject::connect(deadline.get(), &QTimer::timeout, [steps] {
        // Set before anything that may resume the request, which reads the flag as soon as it
        // wakes.
        steps->timedOut = true;
        // Copies: the wake-up may end the request's frame.
        auto wake = steps->step;
        const QPointer<HttpConnection> connection = steps->current;
        if (connection) connection->abort();
        wake.complete();
    });
    deadline->start();
    const bool overTls = request.url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const Origin origin = Origin::of(request.url);

    int redirects = 0;
    // send goes up only for repeats on 503, while redirects have their own count. With maxSends at
    // 3, the pauses use repeats 0 and 1, and a third 503 is returned as the answer.
    for (int send = 1;;) {
        const WireOutcome outcome = co_await sendOnce(pool, request, steps);
        if (steps->timedOut) {
            result.failure = timeoutFailure(timeout);
            co_return result;
        }
        // Tested before the missing answer, so a body over the limit is not reported as a network
        // error.
        if (outcome.tooLarge) {
            result.failure = answerTooLargeFailure();
            co_return result;
        }
        if (!outcome.answer) {
            result.failure = failureFromNetworkError(outcome.error, outcome.errorString, address, overTls, outcome.handshakeDone);
            co_return result;
        }
        const HttpAnswer &answer = *outcome.answer;
        // A redirect without a location, or a GET past maxRedirects, falls through and is returned
        // as the answer.
        if (isRedirect(answer.status) && !answer.location.isEmpty()) {
            const QUrl next = request.url.resolved(QUrl::fromEncoded(answer.location));
            // This applies to a POST as well. For an absolute address it is a refused redirect;
            // for an API path, leaving the origin means that the host has changed.
            if (!(Origin::of(next) == origin) || next.scheme().toLower() != QLatin1String("https")) {
                result.failure = absolute ? redirectRefusedFailure() : hostChangedFailure();
                co_return result;
            }
            // A POST is never sent again; its redirect is the answer.
            if (request.method == "GET" && redirects < api::maxRedirects) {
                ++redirects;
                request.url = next;
                continue;
            }
        }
        if (answer.status == 503 && send < api::maxSends) {
            // A new step, in place before the pause starts, lets the deadline cut the pause short.
            steps->step = engine::Completer<>();
            Later<QTimer> pause(makeAppTimer(retryPauseMs(send - 1), nullptr, true));
            pause->setTimerType(Qt::PreciseTimer);
            QObject::connect(pause.get(), &QTimer::timeout, [wake = steps->step]() mutable { wake.complete(); });
            pause->start();
            co_await nextStep(steps);
            if (steps->timedOut) {
                result.failure = timeoutFailure(timeout);
                co_return result;
            }
            ++send;
            continue;
        }
        result.answer = answer;
        co_return result;
    }
}

} // namespace

// The pool is a child of the client and goes with it, which is why exchange holds it through a
// QPointer.
ApiClient::ApiClient(QObject *parent) : QObject(parent), m_pool(new ConnectionPool(this)) {}

void ApiClient::trustExtraCertificatesOnce()
{
    if (m_extraTrusted) return;
    // Raised before the call, so each client tries this only once.
    m_extraTrusted = true;
    addExtraCaCertificates();
}

QCoro::Task<QJsonObject> ApiClient::apiGet(QString path, GetOptions options)
{
    trustExtraCertificatesOnce();
    const RequestAddress target = buildGetAddress(std::move(path), options);
    const QString address = target.address();
    const std::optional<QUrl> url = requestUrl(address);
    // Returned directly, without the event that handleFailure logs, as nothing was sent.
    if (!url) co_return failureAnswer(malformedAddressFailure(), address);

    WireRequest request{QByteArrayLiteral("GET"), *url, {}, {}, options.bodyLimit.value_or(api::answerBodyLimit)};
    const std::chrono::milliseconds timeout = options.timeout.value_or(api::defaultTimeout);
    // A QCoro task runs from its creation, so the request is already under way before it is
    // awaited below.
    QCoro::Task<Exchange> pending = exchange(m_pool, std::move(request), timeout, address, options.absolute);
    const AnswerHandling handling{.raw = options.raw, .rawOnSuccess = options.rawOnSuccess, .absolute = options.absolute};
    QJsonObject answer = co_await handleApiResponse(std::move(pending), target.base, address, handling);
    co_return answer;
}

QCoro::Task<QJsonObject> ApiClient::apiPost(QString path, OrderedJsonObject params, PostOptions options)
{
    trustExtraCertificatesOnce();
    const RequestAddress target = buildPostAddress(path);
    const QString address = target.address();
    const std::optional<QUrl> url = requestUrl(address);
    if (!url) co_return failureAnswer(malformedAddressFailure(), address);

    // Built once, so each repeat on 503 sends the same bytes.
    const QByteArray body = buildPostBody(params, options).toJsonText().toUtf8();
    WireRequest request{QByteArrayLiteral("POST"), *url, body, api::jsonContentType.toUtf8()};
    const std::chrono::milliseconds timeout = options.timeout.value_or(api::defaultTimeout);
    QCoro::Task<Exchange> pending = exchange(m_pool, std::move(request), timeout, address, false);
    const AnswerHandling handling{.raw = options.raw, .absolute = false};
    QJsonObject answer = co_await handleApiResponse(std::move(pending), target.base, address, handling);
    co_return answer;
}

QCoro::Task<QJsonObject> ApiClient::handleApiResponse(QCoro::Task<Exchange> pending, QString base, QString address, AnswerHandling handling)
{
    const Exchange result = co_await std::move(pending);
    // exchange sets either a failure or an answer on every path, so without a failure the answer
    // can be dereferenced.
    if (result.failure) co_return handleFailure(*result.failure, address);
    std::variant<QJsonObject, RequestFailure> handled = handleAnswer(*result.answer, base, handling);
    if (const auto *failure = std::get_if<RequestFailure>(&handled)) co_return handleFailure(*failure, address);
    co_return std::get<QJsonObject>(std::move(handled));
}

std::variant<QJsonObject, RequestFailure> ApiClient::handleAnswer(const HttpAnswer &answer, const QString &base, AnswerHandling handling)
{
    const DecodedBody decoded = decodeAnswerBody(answer.body, answer.contentType);
    if (decoded.failure) return *decoded.failure;

    // Read when the answer arrives: the host may have been replaced meanwhile.
    if (!handling.absolute && !base.isEmpty() && !hostState().workingHostList.contains(base)) {
        const auto prefs = AppContext::preferences();
        const std::optional<QString> manualHost = prefs ? prefs->getString(prefkey::host) : std::nullopt;
        // If the list changed from A to B during the request, an answer from A is discarded unless
        // A is the host stored in the preferences.
        if (!manualHost || *manualHost != base) return hostChangedFailure();
    }

    // Applied whatever the status, but only after the host check, so the times of a replaced host
    // are ignored.
    if (decoded.object) applyAnswerTimes(*decoded.object);
    const bool success = answer.status >= 200 && answer.status <= 299;
    // With rawOnSuccess, only a 2xx answer with a JSON object passes: a 200 with plain text also
    // becomes an error answer, and the text is left out of it.
    if (handling.raw && handling.rawOnSuccess && (!success || decoded.text || !decoded.object))
        return httpErrorAnswer(answer.status, answer.reasonPhrase, decoded.text ? std::nullopt : decoded.object);
    return answerFor(answer.status, answer.reasonPhrase, decoded.object, handling.raw);
}

void ApiClient::applyAnswerTimes(const QJsonObject &object)
{
    try {
        const QJsonValue times = object.value(api::key::lastModified);
        applyLastModified(times);
        // Goes on only when the server sent a time for the configuration and it was fetched before
        // in the current language.
        if (!times.toObject().contains(api::key::config) || !hasFetchTime(api::key::config, appConfig().languageCode)) return;
        StaleOptions strict;
        strict.freshWithoutServerTime = false;
        // Stale starts a detached refresh, so this answer is not held up. Fresh even by the strict
        // rule renews the fetch time. When only the strict rule finds it stale, nothing is done.
        if (isStale(api::key::config)) {
            detach(refreshServerConfig(RefreshOptions{.byServerTime = true}));
        } else if (!isStale(api::key::config, strict)) {
            markFetched(api::key::config);
        }
    } catch (...) {
        // The answer stands even when its times cannot be applied.
    }
}

QJsonObject ApiClient::handleFailure(const RequestFailure &failure, const QString &address)
{
    const FailureEvent event = failureEvent(failure, address);
    // The event is dropped while the analytics service is not ready; the failure is returned
    // either way.
    logEvent(event.name, event.parameters);
    return failureAnswer(failure, address);
}

QString md5Hex(const std::optional<QString> &text)
{
    // None gives an empty string, whereas a text that is present, even an empty one, gives 32
    // lower-case hex digits.
    if (!text) return {};
    return QString::fromLatin1(QCryptographicHash::hash(text->toUtf8(), QCryptographicHash::Md5).toHex());
}

} // namespace zatra
