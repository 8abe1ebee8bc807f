#include "core/api/api_client.h"

#include "core/analytics/analytics_service.h"
#include "core/api/api_constants.h"
#include "core/api/api_hooks.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "core/api/trust_store.h"
#include "engine/completer.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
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
        object->disconnect();
        object->deleteLater();
    }
};
template<typename T>
using Later = std::unique_ptr<T, LaterDeleter>;

// Failures below HTTP: connection, proxy and protocol errors. The others
// come with a status and are answers.
bool isTransportError(QNetworkReply::NetworkError error)
{
    const int e = int(error);
    return (e >= 1 && e <= 199) || (e >= 301 && e <= 399);
}

qint64 retryPauseMs(int repeat)
{
    return std::llround(double(api::firstRetryPauseMs) * std::pow(api::retryPauseGrowth, repeat));
}

// One request with its repeats on 503, through a client of its own that is
// closed once the answer is read, so nothing carries over between requests.
QCoro::Task<Exchange> exchange(QNetworkRequest request, QByteArray method, QByteArray body,
                               std::optional<std::chrono::milliseconds> timeout, QString address)
{
    Exchange result;
    bool timedOut = false;
    bool handshakeDone = false;
    engine::Completer<> step;
    QPointer<QNetworkReply> current;
    Later<QNetworkAccessManager> client(new QNetworkAccessManager);
    Later<QTimer> deadline;
    if (timeout) {
        deadline.reset(makeAppTimer(timeout->count(), nullptr, true));
        QObject::connect(deadline.get(), &QTimer::timeout, [&timedOut, &step, &current] {
            timedOut = true;
            // Copies: the abort may resume the request and end its frame.
            auto wake = step;
            const QPointer<QNetworkReply> reply = current;
            if (reply) reply->abort();
            wake.complete();
        });
        deadline->start();
    }
    const bool overTls = request.url().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;

    for (int send = 1;; ++send) {
        step = engine::Completer<>();
        Later<QNetworkReply> reply(method == "POST" ? client->post(request, body) : client->get(request));
        current = reply.get();
        QObject::connect(reply.get(), &QNetworkReply::encrypted, [&handshakeDone] { handshakeDone = true; });
        QObject::connect(reply.get(), &QNetworkReply::finished, [wake = step]() mutable { wake.complete(); });
        if (!reply->isFinished() && !timedOut) co_await step.future();
        current = nullptr;

        if (timedOut) {
            result.failure = timeoutFailure(*timeout);
            co_return result;
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (isTransportError(reply->error()) || !status.isValid()) {
            result.failure = failureFromNetworkError(reply->error(), reply->errorString(), address, overTls, handshakeDone);
            co_return result;
        }
        if (status.toInt() == 503 && send < api::maxSends) {
            step = engine::Completer<>();
            Later<QTimer> pause(makeAppTimer(retryPauseMs(send - 1), nullptr, true));
            QObject::connect(pause.get(), &QTimer::timeout, [wake = step]() mutable { wake.complete(); });
            pause->start();
            co_await step.future();
            if (timedOut) {
                result.failure = timeoutFailure(*timeout);
                co_return result;
            }
            continue;
        }

        HttpAnswer answer;
        answer.status = status.toInt();
        const QString phrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        if (!phrase.isEmpty()) answer.reasonPhrase = phrase;
        answer.contentType = reply->rawHeader("Content-Type");
        answer.body = reply->readAll();
        result.answer = std::move(answer);
        co_return result;
    }
}

} // namespace

ApiClient::ApiClient(QObject *parent) : QObject(parent) { addExtraCaCertificates(); }

QCoro::Task<QJsonObject> ApiClient::apiGet(QString path, GetOptions options)
{
    const RequestAddress target = buildGetAddress(std::move(path), options);
    const QString address = target.address();
    const std::optional<QUrl> url = requestUrl(address);
    if (!url) co_return failureAnswer(malformedAddressFailure(), address);

    QCoro::Task<Exchange> pending = exchange(QNetworkRequest(*url), QByteArrayLiteral("GET"), {}, options.timeout, address);
    QJsonObject answer = co_await handleApiResponse(std::move(pending), target.base, options.raw, address, options.absolute);
    co_return answer;
}

QCoro::Task<QJsonObject> ApiClient::apiPost(QString path, OrderedJsonObject params, PostOptions options)
{
    const RequestAddress target = buildPostAddress(path);
    const QString address = target.address();
    const std::optional<QUrl> url = requestUrl(address);
    if (!url) co_return failureAnswer(malformedAddressFailure(), address);

    QNetworkRequest request(*url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, api::jsonContentType);
    const QByteArray body = buildPostBody(params, options).toJsonText().toUtf8();
    QCoro::Task<Exchange> pending = exchange(request, QByteArrayLiteral("POST"), body, std::nullopt, address);
    QJsonObject answer = co_await handleApiResponse(std::move(pending), target.base, options.raw, address, false);
    co_return answer;
}

QCoro::Task<QJsonObject> ApiClient::handleApiResponse(QCoro::Task<Exchange> pending, QString base, bool raw,
                                                      QString address, bool absolute)
{
    const Exchange result = co_await std::move(pending);
    if (result.failure) co_return handleFailure(*result.failure, address);
    std::variant<QJsonObject, RequestFailure> handled = handleAnswer(*result.answer, base, raw, absolute);
    if (const auto *failure = std::get_if<RequestFailure>(&handled)) co_return handleFailure(*failure, address);
    co_return std::get<QJsonObject>(std::move(handled));
}

std::variant<QJsonObject, RequestFailure> ApiClient::handleAnswer(const HttpAnswer &answer, const QString &base,
                                                                  bool raw, bool absolute)
{
    const DecodedBody decoded = decodeAnswerBody(answer.body, answer.contentType);
    if (decoded.failure) return *decoded.failure;

    // Read when the answer arrives: the host may have been replaced meanwhile.
    if (!absolute && !base.isEmpty() && !AppContext::workingHostList.contains(base)) {
        const auto prefs = AppContext::preferences();
        const std::optional<QString> manualHost = prefs ? prefs->getString(prefkey::host) : std::nullopt;
        if (!manualHost || *manualHost != base) return hostChangedFailure();
    }

    if (decoded.object) applyAnswerTimes(*decoded.object);
    return answerFor(answer.status, answer.reasonPhrase, decoded.object, raw);
}

void ApiClient::applyAnswerTimes(const QJsonObject &object)
{
    try {
        const QJsonValue times = object.value(api::key::lastModified);
        applyLastModified(times);
        if (!times.toObject().contains(api::key::config) || !hasFetchTime(api::key::config, AppConfig::languageCode)) return;
        StaleOptions strict;
        strict.freshWithoutServerTime = false;
        if (isStale(api::key::config)) {
            if (apiHooks().refreshServerConfig) apiHooks().refreshServerConfig(true);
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
    logEvent(event.name, event.parameters);
    return failureAnswer(failure, address);
}

std::shared_ptr<QObject> ApiClient::tunnelService()
{
    if (!m_tunnelService && apiHooks().tunnelService) m_tunnelService = apiHooks().tunnelService();
    return m_tunnelService;
}

QString md5Hex(const std::optional<QString> &text)
{
    if (!text) return {};
    return QString::fromLatin1(QCryptographicHash::hash(text->toUtf8(), QCryptographicHash::Md5).toHex());
}

} // namespace zatra
