/*
 * Keeps the app's remote configuration fresh and spreads each answer over the app. A timer tick
 * calls refreshServerConfig, which stops early unless the client reports the configuration stale;
 * otherwise it fetches an answer, checks it, marks it fetched and applies it. Applying first
 * replaces the shared remoteConfig and updateInfo, because the later steps read their settings
 * from there. Slow follow-up work is detached, so a refresh can end before it does. The last steps
 * set the interval that the following ticks use as their age limit.
 */
#include "core/config/server_config.h"

#include "core/analytics/analytics_service.h"
#include "core/api/answer_or_stored.h"
#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "core/app/core_seam.h"
#include "core/app/root_context.h"
#include "core/app/service_locator.h"
#include "core/config/remote_config.h"
#include "core/hosts/host_heartbeat.h"
#include "core/hosts/host_state.h"
#include "core/l10n/locale_service.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_storage.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <stdexcept>

namespace zatra {
namespace {

const QString configKey = QStringLiteral("config");
constexpr int defaultIntervalMinutes = 15;
// How often the age is checked, not how often a fetch happens: with a 15-minute interval, most
// ticks find the configuration still fresh.
constexpr qint64 configCheckMs = 60'000;

std::shared_ptr<ApiClient> apiClient() { return locator().get<ApiClient>(); }

QString configPath()
{
    const bool active = QGuiApplication::applicationState() == Qt::ApplicationActive;
    return QStringLiteral("/light/dispatch/v2?cmd=const&active=") + (active ? QStringLiteral("true") : QStringLiteral("false"));
}

GetOptions rawOptions()
{
    GetOptions options;
    options.raw = true;
    return options;
}

// A host list, deduplicated in first-seen order, and the stored items after
// it; items are trimmed and empty ones dropped.
QStringList unionKeepingOrder(const QStringList &fresh, const QStringList &stored)
{
    QStringList out;
    for (const QString &item : fresh + stored) {
        const QString trimmed = item.trimmed();
        if (!trimmed.isEmpty() && !out.contains(trimmed)) out.append(trimmed);
    }
    return out;
}

// The members that applying reads as maps: a wrong type in any of them
// would empty every remote setting, so such an answer is refused whole.
std::optional<QString> wrongTypedMember(const QJsonObject &answer)
{
    const auto notMap = [](const QJsonObject &object, const QString &key) { return object.contains(key) && !object.value(key).isObject(); };
    if (notMap(answer, QStringLiteral("const"))) return QStringLiteral("const");
    if (notMap(answer, QStringLiteral("last_modified"))) return QStringLiteral("last_modified");
    const QJsonObject constants = answer.value(QStringLiteral("const")).toObject();
    for (const QString &key : {QStringLiteral("kv"), QStringLiteral("update")})
        if (notMap(constants, key)) return QStringLiteral("const.") + key;
    return std::nullopt;
}

// The check an answer passes before use. It throws on a refused status or a wrong type, and
// otherwise returns the very reference it was given, so the result lives no longer than the
// answer.
const QJsonObject &acceptedConfig(const QJsonObject &answer)
{
    okStatusOrThrow(answer);
    if (const std::optional<QString> wrong = wrongTypedMember(answer))
        throw std::runtime_error(QStringLiteral("the answer's \"%1\" is not a map").arg(*wrong).toStdString());
    return answer;
}

// Merges one "|"-separated setting into a stored list, new items first: "a|b|a" with stored b, c
// gives a, b, c. The texts are taken by value because the coroutine may outlive the caller's
// arguments. A missing or empty setting leaves the list alone.
QCoro::Task<> applyHubList(QString setting, QStringList *stored, QString secureKey, bool sortHosts)
{
    const std::optional<QString> value = appConfig().remoteConfig.value(setting);
    if (!value || value->isEmpty()) co_return;
    const QStringList fresh = unionKeepingOrder(value->split(QLatin1Char('|')), {});
    QStringList merged = unionKeepingOrder(fresh, *stored);
    // Compared as sets, so a setting that merely reorders known items causes no write and keeps
    // the stored order.
    if (QSet<QString>(merged.begin(), merged.end()) == QSet<QString>(stored->begin(), stored->end())) co_return;
    if (sortHosts) zatra::sortHosts(merged);
    *stored = merged;
    // The list in memory is already updated at this point, so readers see the new items without
    // waiting for secure storage.
    const QString json = QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(merged)).toJson(QJsonDocument::Compact));
    co_await secureWrite(secureKey, json);
}

QCoro::Task<> loadAdsThenNotify(QString language)
{
    const bool loaded = co_await coreSeam().loadAds(language);
    if (loaded) localeServiceOf().notifyListeners();
}

} // namespace

QString unescapedRemoteText(const QString &serverValue)
{
    QString text = serverValue;
    text.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    return text;
}

ServerConfigState &serverConfigState() { return locator().state<ServerConfigState>(); }

// The application object is the timer's parent and may have deleted it already; the QPointer is
// null then and the delete does nothing.
ServerConfigState::~ServerConfigState() { delete m_configTimer.data(); }

QTimer *ServerConfigState::configTimer()
{
    if (!m_configTimer) {
        m_configTimer = new QTimer(QCoreApplication::instance());
        // One tick a minute; precise, so a restart is exactly one interval away.
        m_configTimer->setTimerType(Qt::PreciseTimer);
        // The interval is read at each tick, so a changed setting needs no new connection. With
        // the timer as context object, the connection ends when the timer does.
        QObject::connect(m_configTimer.data(), &QTimer::timeout, m_configTimer.data(), [] {
            RefreshOptions options;
            options.maxAge = std::chrono::minutes(serverConfigState().configIntervalMinutes.value_or(defaultIntervalMinutes));
            detach(refreshServerConfig(options));
        });
    }
    return m_configTimer;
}

QCoro::Task<QJsonObject> fetchServerConfig()
{
    const auto client = apiClient();
    const QJsonObject reply = co_await client->apiGet(configPath(), rawOptions());
    const StoredCopy copy(securekey::serverConfig);
    const QJsonObject answer = co_await answerOrStored(reply, copy, acceptedConfig);
    co_return answer;
}

QCoro::Task<RefreshOutcome> refreshServerConfig(RefreshOptions options)
{
    const auto client = apiClient();
    // The language is noted before the first wait, since it can change while the request runs; the
    // answer is marked and applied under the language it was requested for.
    const QString language = appConfig().languageCode;
    StaleOptions stale;
    stale.language = language;
    stale.byServerTime = options.byServerTime;
    stale.maxAge = options.maxAge;
    // Fresh data ends in an outcome without error, so ok() does not tell whether anything was
    // fetched.
    if (!client->isStale(configKey, stale)) co_return RefreshOutcome{};

    client->setInFlight(configKey, true);
    try {
        const QJsonObject answer = co_await fetchServerConfig();
        MarkOptions mark;
        mark.language = language;
        // Marked before applying, because applyConfigInterval looks up this fetch time to work out
        // the next one.
        client->markFetched(configKey, mark);
        applyServerConfig(answer, language);
        client->setInFlight(configKey, false);
        // If the language changed meanwhile, the applied answer is for the old one, so another
        // refresh runs with default options. The in-flight mark is cleared first so that it cannot
        // hold up that refresh.
        if (appConfig().languageCode != language) co_return co_await refreshServerConfig();
    } catch (...) {
        // Failures of the fetch and of applying both arrive here; the mark must be cleared on this
        // path too, or the key would stay in flight.
        client->setInFlight(configKey, false);
        co_return RefreshOutcome{std::current_exception()};
    }
    co_return RefreshOutcome{};
}

// Not a coroutine: the settings are in place when it returns, while detached steps may still be
// running. The order matters, as everything after the assignment to remoteConfig may read the new
// values.
void applyServerConfig(const QJsonObject &answer, const std::optional<QString> &language)
{
    const QString lang = language.value_or(appConfig().languageCode);
    const QJsonObject constants = answer.value(QStringLiteral("const")).toObject();

    QMap<QString, std::optional<QString>> config;
    const QJsonValue kv = constants.value(QStringLiteral("kv"));
    if (kv.isObject()) {
        const QJsonObject values = kv.toObject();
        for (auto it = values.begin(); it != values.end(); ++it) {
            const QJsonValue value = it.value();
            // Each value is kept as text: null stays a key without a value, 15 becomes "15", true
            // becomes "true", and objects or lists become compact JSON that readers such as
            // remoteSwitchOn parse again.
            if (value.isNull() || value.isUndefined()) config.insert(it.key(), std::nullopt);
            else if (value.isString()) config.insert(it.key(), unescapedRemoteText(value.toString()));
            else if (value.isObject() || value.isArray())
                config.insert(it.key(), unescapedRemoteText(QString::fromUtf8(
                                            QJsonDocument::fromVariant(value.toVariant()).toJson(QJsonDocument::Compact))));
            else config.insert(it.key(), unescapedRemoteText(value.toVariant().toString()));
        }
    }
    // Inserted after the server's values, so it wins over a server key of the same name. The map
    // is then replaced whole, and settings absent from this answer disappear.
    config.insert(QStringLiteral("currentLang"), lang);
    appConfig().remoteConfig = config;

    // Of the old update entries just the running-update flag is carried over; the server's entries
    // are laid on top and can replace it.
    QJsonObject update{{QStringLiteral("isUpdating"), appConfig().updateInfo.value(QStringLiteral("isUpdating")).toBool(false)}};
    const QJsonObject serverUpdate = constants.value(QStringLiteral("update")).toObject();
    for (auto it = serverUpdate.begin(); it != serverUpdate.end(); ++it) update.insert(it.key(), it.value());
    appConfig().updateInfo = update;

    // Has to follow the new remoteConfig, which the switch is read from, and precede the menus,
    // whose tags may depend on the review mode.
    RemoteState::appReviewMode = remoteSwitchOn(QStringLiteral("app_review_switch"));
    // A missing domain becomes an empty text, since none is reserved for the time before a
    // configuration has been applied.
    RemoteState::officialWebDomain = appConfig().remoteConfig.value(QStringLiteral("official_web_domain")).value_or(QString());

    coreSeam().loadMenusFromConfig();
    if (locator().isReadyNow<ApiClient>())
        locator().get<ApiClient>()->applyLastModified(answer.value(QStringLiteral("last_modified")), true);

    // Without a root context or a known API host these language-dependent loads are skipped.
    // Listeners are told at once, and again if ads load later.
    if (rootContext() && hostState().apiHostKnown) {
        LocaleService &locale = localeServiceOf();
        detach(locale.loadServerTranslations(lang));
        detach(loadAdsThenNotify(lang));
        detach(coreSeam().loadRegionNames(lang));
        locale.notifyListeners();
    }

    detach(applyHubLists());
    if (locator().isReadyNow<AnalyticsService>()) locator().get<AnalyticsService>()->applySessionTimeout();
    applyConfigInterval();
    detach(coreSeam().scheduleConfiguredNotifications());
}

QCoro::Task<> applyHubLists()
{
    // One after the other: the needles are merged once the write of the hosts has ended. Hosts are
    // sorted after merging, needles keep the merged order.
    co_await applyHubList(QStringLiteral("hub_domains"), &hostState().storedHostList, securekey::hostList, true);
    co_await applyHubList(QStringLiteral("hub_needles"), &hostState().storedNeedleList, securekey::needleList, false);
}

void applyConfigInterval()
{
    bool whole = false;
    int minutes = appConfig().remoteConfig.value(QStringLiteral("config_update_interval")).value_or(QString()).trimmed().toInt(&whole);
    // Text that is not a whole number, such as "15m", falls back to the default just like zero or
    // a negative number.
    if (!whole || minutes < 1) minutes = defaultIntervalMinutes;
    // The interval starts out as none, which differs from any number, so the first call starts the
    // timer. Later calls with the same minutes leave the running tick undisturbed.
    if (serverConfigState().configIntervalMinutes != minutes) {
        serverConfigState().configIntervalMinutes = minutes;
        startConfigTimer();
    }

    QDateTime fetched = AppClock::now();
    if (locator().isReadyNow<ApiClient>()) {
        const auto perKey = locator().get<ApiClient>()->fetchTimes().value(appConfig().languageCode);
        if (perKey.contains(configKey)) fetched = perKey.value(configKey);
    }
    // Set three minutes ahead of the interval's end: a fetch at 12:00 UTC with 15 minutes is
    // stored as 12:12 UTC. Without a recorded fetch time, the current time is the base.
    const QDateTime next = fetched.addSecs(qint64(minutes - 3) * 60).toUTC();
    if (const auto prefs = AppContext::preferences()) prefs->setString(prefkey::nextConfig, next.toString(Qt::ISODate));
}

void startConfigTimer()
{
    QTimer *timer = serverConfigState().configTimer();
    // Stopping and starting again makes the next tick a full period from now, whatever was left of
    // the old one.
    timer->stop();
    timer->setInterval(scaledMs(configCheckMs));
    timer->start();
}

} // namespace zatra
