/*
 * Chooses the app language, keeps a table of texts per language and fills in the placeholders of
 * those texts. The constructor picks the language and leaves the bundled files to the event loop;
 * loadServerTranslations lays the server's texts over them, so the server wins for a shared key
 * whichever comes first. setLanguage updates the service, the config and the preference before it
 * emits changed() and starts the loading for the new language. Lookups read m_translations and
 * pass what they find through expandTemplate.
 */
#include "core/l10n/locale_service.h"

#include "base/bundle.h"
#include "core/analytics/analytics_service.h"
#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/api/session_end.h"
#include "core/app/app_context.h"
#include "core/app/async.h"
#include "core/app/core_seam.h"
#include "core/app/root_context.h"
#include "core/app/service_locator.h"
#include "core/config/remote_config.h"
#include "core/config/server_config.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "engine/engine.h"
#include "engine/plugin_keys.h"
#include "windowing/window_manager.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>

namespace zatra {
namespace {

const QString translationKey = QStringLiteral("translation");
const QStringList supported{QStringLiteral("en"), QStringLiteral("zh_hans")};

// The display name per language; "default" has no value.
const QHash<QString, QString> displayNames{
    {QStringLiteral("en"), QStringLiteral("Zatra")},
    {QStringLiteral("zh_hans"), QStringLiteral("Zatra 加速器")},
};

// Numbers and booleans become text (true gives "true"). Null, arrays and objects are left out, so
// a lookup treats their keys as missing.
QHash<QString, QString> textsOf(const QJsonObject &object)
{
    QHash<QString, QString> texts;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isString()) texts.insert(it.key(), it.value().toString());
        else if (it.value().isDouble() || it.value().isBool()) texts.insert(it.key(), it.value().toVariant().toString());
    }
    return texts;
}

QVariantMap fixedVariables(UserValues userValues)
{
    QVariantMap variables{
        {QStringLiteral("app"), AppContext::appId()},
        {QStringLiteral("source"), QStringLiteral("zatra")},
        {QStringLiteral("clipboardSource"), appContext().sourceWord},
        {QStringLiteral("channel"), AppContext::channel},
        {QStringLiteral("platform"), QStringLiteral("macos")},
        {QStringLiteral("device"), appContext().deviceId},
        {QStringLiteral("osVersion"), AppContext::osVersion()},
        {QStringLiteral("lang"), appConfig().languageCode},
        {QStringLiteral("bundleID"), AppConfig::bundleId()},
        {QStringLiteral("version"), AppConfig::appVersion()},
        {QStringLiteral("build"), AppConfig::buildNumber()},
    };
    // Without a domain the variable is absent, and "{{officialWeb}}" stays in the text as written.
    if (RemoteState::officialWebDomain) variables.insert(QStringLiteral("officialWeb"), *RemoteState::officialWebDomain);
    const auto identity = userValues == UserValues::included ? coreSeam().rootUserIdentity() : std::nullopt;
    // Without an identity these three are present but empty, so their placeholders vanish from the
    // text instead of staying visible.
    variables.insert(QStringLiteral("token"), identity ? identity->value(0) : QString());
    variables.insert(QStringLiteral("name"), identity ? identity->value(1) : QString());
    variables.insert(QStringLiteral("uid"), identity ? identity->value(2) : QString());
    return variables;
}

GetOptions translationOptions(const QString &language)
{
    GetOptions options;
    options.languageOverride = language;
    return options;
}

} // namespace

LocaleService::LocaleService(QObject *parent) : QObject(parent)
{
    const auto prefs = AppContext::preferences();
    setCurrentLanguage(chooseLanguage(prefs ? prefs->getString(prefkey::langCode) : std::nullopt, QLocale::system().name()));
    // setCurrentLanguage does not touch the config, so it is set here; expandTemplate takes
    // "{{lang}}" from it.
    appConfig().languageCode = m_language;
    // The files arrive later, like the toolkit's asset loader; texts that
    // come before them win.
    QTimer::singleShot(0, this, &LocaleService::loadAssetFiles);
}

QStringList LocaleService::supportedLanguages() const { return supported; }

QList<QLocale> LocaleService::supportedLocales() const
{
    return {QLocale(QLocale::English), QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::AnyTerritory)};
}

QLocale LocaleService::currentLocale() const
{
    const QStringList parts = m_language.split(QLatin1Char('_'));
    if (parts.size() >= 2) {
        const QLocale locale(parts.at(0) + QLatin1Char('_') + parts.at(1));
        // QLocale turns a name it does not know into the C locale, so that result means "not
        // recognised" and English takes over below.
        if (locale.language() != QLocale::C) return locale;
    } else if (!parts.value(0).isEmpty()) {
        const QLocale locale(parts.at(0));
        if (locale.language() != QLocale::C) return locale;
    }
    return QLocale(QLocale::English);
}

QString LocaleService::appDisplayName() const
{
    // The whole source word is tried first, then its parts. "a|b" gives app_name_a|b, app_name_a,
    // app_name_b and app_name_zatra, and the first key with a text wins.
    QStringList keys{QStringLiteral("app_name_") + appContext().sourceWord};
    for (const QString &part : appContext().sourceWord.split(QLatin1Char('|'))) {
        const QString key = QStringLiteral("app_name_") + part;
        if (!keys.contains(key)) keys.append(key);
    }
    if (!keys.contains(QStringLiteral("app_name_zatra"))) keys.append(QStringLiteral("app_name_zatra"));
    // The "app_name" text is consulted only for a language that displayNames lacks.
    const QString fallback = displayNames.contains(m_language) ? displayNames.value(m_language) : translate(QStringLiteral("app_name"));
    return translateFirst(keys, {}, fallback);
}

void LocaleService::setWindowTitle() const
{
    auto *manager = engine::Engine::instance().registry().published<platform::WindowManager>(engine::plugin_keys::windowManager);
    // With no window manager published the title is left alone, so callers need not check for one.
    if (manager) manager->setTitle(appDisplayName());
}

QString LocaleService::translate(const QString &key, const QVariantMap &variables, const std::optional<QString> &defaultText,
                                 const std::optional<QString> &language, const TranslationTables *data) const
{
    // Tables passed in replace the service's own for this lookup; the two are not combined.
    const TranslationTables &tables = data ? *data : m_translations;
    const auto table = tables.constFind(language.value_or(m_language));
    if (table != tables.constEnd()) {
        const auto text = table->constFind(key);
        if (text != table->constEnd()) return expandTemplate(*text, variables);
    }
    // The default text is returned as it is, with its placeholders unexpanded, whereas a key that
    // stands in for its text is expanded.
    if (defaultText) return *defaultText;
    return expandTemplate(key, variables);
}

QString LocaleService::translateFirst(const QStringList &keys, const QVariantMap &variables, const std::optional<QString> &defaultText,
                                      const TranslationTables *data) const
{
    const TranslationTables &tables = data ? *data : m_translations;
    const QHash<QString, QString> table = tables.value(m_language);
    // Presence of the key decides, so an empty text still wins over later keys. translate then
    // reads the same table, as no other language is passed.
    for (const QString &key : keys)
        if (table.contains(key)) return translate(key, variables, defaultText, std::nullopt, data);
    if (defaultText) return *defaultText;
    // With keys "a" and "b" both missing and no default, the result is "b", so the most general
    // key belongs last.
    return keys.isEmpty() ? QString() : keys.last();
}

void LocaleService::setCurrentLanguage(const QString &code)
{
    const auto analytics = AppContext::analytics();
    // The same language is skipped only when analytics already carries "lang_code"; otherwise a
    // repeated call still hands the parameter over.
    if (code == m_language && analytics && analytics->defaultEventParams().contains(QStringLiteral("lang_code"))) return;
    m_language = code;
    if (analytics) analytics->setDefaultEventParams({{QStringLiteral("lang_code"), code}});
}

void LocaleService::mergeAssetTexts(const QString &language, const QHash<QString, QString> &texts)
{
    QHash<QString, QString> merged = texts;
    const QHash<QString, QString> existing = m_translations.value(language);
    // Inserted second so that texts already present, such as the server's, replace the file's.
    for (auto it = existing.begin(); it != existing.end(); ++it) merged.insert(it.key(), it.value());
    m_translations.insert(language, merged);
    // Texts of another language change nothing on display, so no one is told.
    if (language == m_language) languageTextsChanged(language);
}

void LocaleService::loadAssetFiles()
{
    for (const QString &language : supported) {
        QFile file(platform::bundleResourcesPath() + QStringLiteral("/lib/l10n/") + language + QStringLiteral(".json"));
        if (!file.open(QIODevice::ReadOnly)) continue; // the server's texts alone, then
        // Unreadable JSON gives an empty object here, and the merge then leaves the existing texts
        // as they were.
        mergeAssetTexts(language, textsOf(QJsonDocument::fromJson(file.readAll()).object()));
    }
}

void LocaleService::languageTextsChanged(const QString &)
{
    // The title and the tray menu are renewed here directly, before the signal goes out to the
    // other listeners.
    setWindowTitle();
    detach(coreSeam().rebuildTrayMenu());
    Q_EMIT changed();
}

// Takes a QPointer instead of using this, because the service may be destroyed while the refresh
// is awaited. If the refresh throws, changed() is not emitted.
QCoro::Task<> LocaleService::refreshConfigThenNotify(QPointer<LocaleService> self)
{
    RefreshOptions options;
    options.maxAge = std::chrono::seconds(60);
    co_await refreshServerConfig(options);
    if (self) Q_EMIT self->changed();
}

void LocaleService::setLanguage(const QString &code, const std::function<void(const QString &)> &onChanged)
{
    // An unknown or unchanged code ends here, without calling onChanged or emitting changed().
    if (code == m_language || !supported.contains(code)) return;
    setCurrentLanguage(code);
    // Must come before the title, the tray menu and the listeners are updated, since texts they
    // expand read "{{lang}}" from the config.
    appConfig().languageCode = code;
    if (const auto prefs = AppContext::preferences()) prefs->setString(prefkey::langCode, code);
    setWindowTitle();
    detach(coreSeam().rebuildTrayMenu());
    if (onChanged) onChanged(code);
    Q_EMIT changed();

    // changed() has already gone out with the texts at hand; when the server's texts arrive,
    // languageTextsChanged emits it again.
    detach(loadServerTranslations(code));
    // Detached, so whatever the refresh throws reaches the uncaught-error handler.
    detach(refreshConfigThenNotify(QPointer<LocaleService>(this)));
    detach(coreSeam().loadRegionNames(code));
}

QCoro::Task<> LocaleService::loadServerTranslations(std::optional<QString> language)
{
    // Fixed before the first suspension, so a language switch during the request cannot file the
    // answer under the wrong language.
    const QString lang = language.value_or(m_language);
    QPointer<LocaleService> self(this);
    // A client that is not ready is not waited for; the fetch is skipped and only the completion
    // at the end remains.
    std::shared_ptr<ApiClient> client = locator().isReadyNow<ApiClient>() ? locator().get<ApiClient>() : nullptr;
    StaleOptions stale;
    stale.language = lang;
    if (client && client->isStale(translationKey, stale)) {
        // Cleared on both the success and the exception path; a new way out of this block has to
        // clear it too.
        client->setInFlight(translationKey, true);
        try {
            const QHash<QString, QString> texts = co_await fetchTranslations(lang);
            MarkOptions mark;
            mark.language = lang;
            // Reached only after a successful fetch, so a failed one is not recorded as fetched.
            // It does not depend on the service still being alive.
            client->markFetched(translationKey, mark);
            if (self) {
                self->m_serverTranslations.insert(lang, texts);
                QHash<QString, QString> merged = self->m_translations.value(lang);
                // The reverse of mergeAssetTexts: the new texts go in last and replace the
                // existing ones, while keys the server did not send keep their text.
                for (auto it = texts.begin(); it != texts.end(); ++it) merged.insert(it.key(), it.value());
                self->m_translations.insert(lang, merged);
                self->languageTextsChanged(lang);
            }
            client->setInFlight(translationKey, false);
        } catch (...) {
            client->setInFlight(translationKey, false);
            // Detached because C++ does not allow co_await inside a catch handler.
            detach(handleSessionError(std::current_exception()));
        }
    }
    // Completed after a failed or skipped fetch too, so whoever waits for it is not held up. The
    // check keeps later loads from completing it twice.
    if (self && !self->m_loaded.isCompleted()) self->m_loaded.complete();
}

LocaleService &localeServiceOf()
{
    // Asked on each call, so the answer can change from the standalone service to the root's;
    // fetch the reference anew instead of keeping it.
    if (LocaleService *root = coreSeam().rootLocaleService()) return *root;
    static LocaleService *standalone = new LocaleService; // lives until the process ends
    return *standalone;
}

std::optional<QString> expandTemplate(const std::optional<QString> &text, const QVariantMap &variables)
{
    if (!text) return std::nullopt;
    return expandTemplate(*text, variables);
}

QString expandTemplate(const QString &text, const QVariantMap &variables, UserValues userValues)
{
    // Spares plain texts the gathering of variables and the pattern match.
    if (!text.contains(QStringLiteral("{{"))) return text;
    // The lazy middle part ends a match at the nearest closing braces, so two placeholders on one
    // line stay separate.
    static const QRegularExpression placeholder(QStringLiteral("\\{{2,}.*?\\}{2,}"));
    QVariantMap values = fixedVariables(userValues);
    // Inserted after the fixed variables, so a caller's value replaces a fixed one of the same
    // name.
    for (auto it = variables.begin(); it != variables.end(); ++it) values.insert(it.key(), it.value());

    QString out;
    qsizetype last = 0;
    auto it = placeholder.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QString whole = match.captured(0);
        // Cuts two braces from each end: "{{name}}" has 8 characters and leaves the 4 of "name".
        // Spaces and further braces stay part of the name, so "{{{name}}}" looks up "{name}".
        const QString name = whole.mid(2, whole.size() - 4);
        out += text.mid(last, match.capturedStart() - last);
        const auto value = values.constFind(name);
        // An unknown name or a null value keeps the placeholder as written. Inserted values are
        // not searched for placeholders again.
        out += (value != values.constEnd() && !value->isNull()) ? value->toString() : whole;
        last = match.capturedEnd();
    }
    out += text.mid(last);
    return out;
}

QString plainCountryCode(const QString &code, bool twToCn)
{
    // Only the part before the first "_" counts: "TW_auto" gives "tw", or "cn" when twToCn is set.
    const QString first = code.section(QLatin1Char('_'), 0, 0).toLower();
    if (twToCn && first == QLatin1String("tw")) return QStringLiteral("cn");
    return first;
}

QString chooseLanguage(const std::optional<QString> &stored, const QString &systemLocaleName)
{
    // A stored language that is not supported is ignored, and the system's locale decides.
    if (stored && supported.contains(*stored)) return *stored;
    const QStringList parts = systemLocaleName.split(QLatin1Char('_'));
    const QString first = parts.value(0).toLower();
    if (supported.contains(first)) return first;
    // "zh_Hans_CN" matches as "zh_hans" from its first two parts. "zh_CN" gives the unsupported
    // "zh_cn" and ends at the same language through the fallback, as any other Chinese locale
    // does.
    if (first == QLatin1String("zh")) {
        if (parts.size() > 1) {
            const QString both = first + QLatin1Char('_') + parts.at(1).toLower();
            if (supported.contains(both)) return both;
        }
        return QStringLiteral("zh_hans");
    }
    return QStringLiteral("en");
}

QCoro::Task<QHash<QString, QString>> fetchTranslations(QString language)
{
    const auto client = locator().get<ApiClient>();
    const QJsonObject answer = co_await client->apiGet(QStringLiteral("/api/all/translation?source=app"), translationOptions(language));
    // Raises for a refused answer before its data is read, so an error is not taken for an empty
    // table.
    answerOrThrow(answer);
    co_return textsOf(answer.value(QStringLiteral("data")).toObject());
}

// Takes the exception pointer by value, so the error outlives the catch block that started this
// coroutine.
QCoro::Task<> handleSessionError(std::exception_ptr error)
{
    if (!refusalEndsSession(error)) co_return;
    // Without a window or a signed-in user there is no one to tell and nothing to sign out.
    if (!rootContext() || !coreSeam().rootUserSignedIn()) co_return;
    // Awaited first, so the sign-out starts only after this call has finished.
    co_await coreSeam().showDeviceLoggedOut();
    co_await coreSeam().signOutKeepingToken();
}

} // namespace zatra
