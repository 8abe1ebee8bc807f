/*
 * Cleans event parameters and passes them to the analytics recorder, along with defaults, user
 * properties and the session timeout. Parameters go through sanitizeEventParams before they leave:
 * JSON is unwrapped, flags become numbers, and what is still neither none nor a number becomes
 * bounded text. Defaults and user properties are also kept in the service and recorded before the
 * client is called, so the local copy holds even when the client raises. The client has to be
 * initialised before the service, which clears old values through it at once.
 */
#include "core/analytics/analytics_service.h"

#include "analytics/analytics_recorder.h"
#include "base/install_settings.h"
#include "core/app/app_context.h"
#include "core/app/service_locator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace zatra {
namespace {

constexpr qsizetype maxTextLength = 100;

platform::AnalyticsOptions analyticsOptions()
{
    // The values go in by position, so their order matters. A key that is missing or not a string
    // gives an empty text.
    const QJsonObject o = platform::InstallSettings::instance().value(QStringLiteral("analytics")).toObject();
    const auto text = [&](const char *key) { return o.value(QLatin1String(key)).toString(); };
    return {text("apiKey"), text("appId"), text("messagingSenderId"), text("projectId"), text("storageBucket"), text("bundleId")};
}

bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float: return true;
    default: return false;
    }
}

bool isJson(const QVariant &value)
{
    const int type = value.typeId();
    return type == QMetaType::QJsonValue || type == QMetaType::QJsonObject || type == QMetaType::QJsonArray
           || type == QMetaType::QJsonDocument;
}

// A JSON value as the plain value it holds, so the rules for texts, numbers,
// lists and maps apply to it too.
QVariant unwrapJson(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QJsonValue: {
        const QJsonValue json = value.toJsonValue();
        // JSON null and undefined both become an invalid QVariant, which counts as none from here
        // on.
        return json.isNull() || json.isUndefined() ? QVariant() : json.toVariant();
    }
    case QMetaType::QJsonObject: return value.toJsonObject().toVariantMap();
    case QMetaType::QJsonArray: return value.toJsonArray().toVariantList();
    case QMetaType::QJsonDocument: {
        const QJsonDocument document = value.toJsonDocument();
        if (document.isArray()) return document.array().toVariantList();
        if (document.isObject()) return document.object().toVariantMap();
        return {};
    }
    default: return value;
    }
}

// Recursive, so nested values are written out in full: a list of 1, true and none gives "[1, true,
// null]", and a map gives "{a: 1, b: x}" in key order. Flags in a list or map stay words; only a
// top-level flag becomes 1 or 0.
QString textForm(const QVariant &value)
{
    if (isJson(value)) return textForm(unwrapJson(value));
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList) {
        QStringList items;
        for (const QVariant &item : value.toList()) items.append(textForm(item));
        return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    if (value.typeId() == QMetaType::QVariantMap) {
        QStringList items;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) items.append(it.key() + QStringLiteral(": ") + textForm(it.value()));
        return QLatin1Char('{') + items.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    if (value.isNull()) return QStringLiteral("null");
    return value.toString();
}

// Every call of the client is guarded: analytics never disturbs the app.
template<typename F>
void guarded(F &&call)
{
    try {
        call();
    } catch (...) {}
}

} // namespace

void AnalyticsObserver::didShowRoute(const QString &routeName) const
{
    guarded([&] { platform::AnalyticsRecorder::instance().logScreenView(routeName); });
}

QVariantMap AnalyticsService::sanitizeEventParams(QVariantMap parameters)
{
    for (auto it = parameters.begin(); it != parameters.end(); ++it) {
        QVariant &value = it.value();
        // Unwrapped before the type checks, so a JSON true is seen as a flag and becomes 1.
        if (isJson(value)) value = unwrapJson(value);
        if (value.typeId() == QMetaType::Bool) {
            value = value.toBool() ? 1 : 0;
            continue;
        }
        // None must stay none, since a none default is how a default gets removed.
        if (value.isNull() || isNumber(value)) continue;
        // A string is taken as it is, everything else is written out by textForm. A text of 130
        // units keeps its first 100.
        QString text = value.typeId() == QMetaType::QString ? value.toString() : textForm(value);
        if (text.size() > maxTextLength) text.truncate(maxTextLength);
        value = text;
    }
    return parameters;
}

QCoro::Task<std::shared_ptr<AnalyticsService>> AnalyticsService::create()
{
    auto &client = platform::AnalyticsRecorder::instance();
    // Not guarded, unlike the later calls of the client: a failure here leaves create as an
    // exception and no service is made.
    if (!client.isInitialized()) client.initialize(analyticsOptions());
    auto service = std::make_shared<AnalyticsService>();
    service->initAnalyticsService();
    co_return service;
}

void AnalyticsService::initAnalyticsService()
{
    setUserProperty(QStringLiteral("type"), std::nullopt);
    // Null values take these defaults away at the client, while m_defaults keeps the names with
    // null.
    QVariantMap stale;
    for (const char *name : {"string", "int", "long", "double", "bool", "deviceModel", "langCode", "nodeName", "nodeType", "osVersion",
                             "testHost", "url_source", "test_host"})
        stale.insert(QLatin1String(name), QVariant());
    setDefaultEventParams(stale);
}

void AnalyticsService::logEvent(const QString &name, QVariantMap parameters)
{
    const QVariantMap clean = sanitizeEventParams(std::move(parameters));
    guarded([&] { platform::AnalyticsRecorder::instance().logEvent(name, clean); });
}

void AnalyticsService::setDefaultEventParams(QVariantMap parameters)
{
    const QVariantMap clean = sanitizeEventParams(std::move(parameters));
    // Merged by name: earlier defaults that are not in this call stay. The client gets only this
    // call's names.
    for (auto it = clean.begin(); it != clean.end(); ++it) m_defaults.insert(it.key(), it.value());
    guarded([&] { platform::AnalyticsRecorder::instance().setDefaultEventParameters(clean); });
}

void AnalyticsService::setUserProperty(const QString &name, const std::optional<QString> &value)
{
    m_userProperties.insert(name, value);
    guarded([&] { platform::AnalyticsRecorder::instance().setUserProperty(name, value); });
}

void AnalyticsService::setAnalyticsUserId(const std::optional<QString> &uid)
{
    // Kept under "uid" among the user properties, although the client takes the id through a call
    // of its own.
    m_userProperties.insert(QStringLiteral("uid"), uid);
    guarded([&] { platform::AnalyticsRecorder::instance().setUserId(uid); });
}

void AnalyticsService::applySessionTimeout()
{
    const auto value = appConfig().remoteConfig.value(QStringLiteral("session_timeout_duration"));
    if (!value) return;
    bool whole = false;
    // " 30 " gives 30, while "30.5" or a word is no whole number and leaves the session timeout as
    // it was.
    const int minutes = value->trimmed().toInt(&whole);
    if (!whole) return;
    guarded([&] { platform::AnalyticsRecorder::instance().setSessionTimeout(minutes); });
}

void logEvent(const QString &name, const QVariantMap &parameters)
{
    // Readiness is checked before get, so an event logged too early is dropped and not queued.
    if (locator().isReadyNow<AnalyticsService>()) locator().get<AnalyticsService>()->logEvent(name, parameters);
}

void setDefaultEventParams(const QVariantMap &parameters)
{
    if (locator().isReadyNow<AnalyticsService>()) locator().get<AnalyticsService>()->setDefaultEventParams(parameters);
}

} // namespace zatra
