#pragma once

#include "engine/completer.h"

#include <QHash>
#include <QJsonArray>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>

namespace zatra {

// language -> (key -> text)
using TranslationTables = QHash<QString, QHash<QString, QString>>;

// One heading of the FAQ and its items, in feed order.
struct FaqCategory {
    QString title;
    QJsonArray items;
};

// The current language and every translation: the app's files overlaid by
// the server's texts. Screens rebuild when it notifies.
class LocaleService : public QObject {
    Q_OBJECT
public:
    explicit LocaleService(QObject *parent = nullptr);

    QString currentLanguage() const { return m_language; }
    QStringList supportedLanguages() const;
    QList<QLocale> supportedLocales() const;
    QLocale currentLocale() const;
    QString appDisplayName() const;
    void setWindowTitle() const;

    // The key's text in the language, expanded; a missing key gives the
    // default text unexpanded, else the key itself expanded.
    QString translate(const QString &key, const QVariantMap &variables = {}, const std::optional<QString> &defaultText = std::nullopt,
                      const std::optional<QString> &language = std::nullopt, const TranslationTables *data = nullptr) const;
    // The first key that has a text in the current language.
    QString translateFirst(const QStringList &keys, const QVariantMap &variables = {},
                           const std::optional<QString> &defaultText = std::nullopt, const TranslationTables *data = nullptr) const;

    void setLanguage(const QString &code, const std::function<void(const QString &)> &onChanged = {});
    QCoro::Task<> loadServerTranslations(std::optional<QString> language = std::nullopt);
    // Completes when the first server load has ended, whatever its outcome.
    QCoro::Task<> loaded() const { return m_loaded.future(); }

    const TranslationTables &translations() const { return m_translations; }
    const TranslationTables &serverTranslations() const { return m_serverTranslations; }

    // Kept here for the top sites and FAQ pages, by language; categories in
    // the order the feed first names them.
    QHash<QString, QJsonArray> topSitesContent;
    QHash<QString, QList<FaqCategory>> faqContent;

    void notifyListeners() { Q_EMIT changed(); }

    // The country the node lists are asked for, and whether it is detected
    // rather than picked; both read from the preference "countryCode" at first use.
    QString currentCountryCode() const;
    bool autoCountry() const;
    // Stores "countryCode": the code, with "_auto" behind it while detected.
    void persistCountryCode();
    // A code of two ASCII letters (any case) other than the current one
    // becomes current: it is stored, the node list's fetch times are
    // forgotten in every language and listeners are notified. Anything else,
    // from any source, does nothing: the code reaches queries and asset paths.
    void setCountryCode(const QString &code);
    // A changed value is stored and notified; an unchanged one does nothing.
    void setAutoCountry(bool value);
    // The current country's name in the app's language; the translation of
    // "not_applicable" when the code names no country.
    QString locationCountryName() const;
    // Set once the JSON country lookup has failed: detection asks by address
    // for the rest of the process.
    bool primaryLookupFailed = false;

    // Merges an asset file's texts under what the language already has.
    void mergeAssetTexts(const QString &language, const QHash<QString, QString> &texts);

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<> refreshConfigThenNotify(QPointer<LocaleService> self);
    void setCurrentLanguage(const QString &code);
    void loadAssetFiles();
    void languageTextsChanged(const QString &language);
    void loadCountry() const;

    QString m_language = QStringLiteral("en");
    TranslationTables m_translations;
    TranslationTables m_serverTranslations;
    engine::Completer<> m_loaded;
    mutable bool m_countryLoaded = false;
    mutable QString m_countryCode;
    mutable bool m_autoCountry = true;
};

// The view tree's LocaleService, else one of its own for code that runs before it.
LocaleService &localeServiceOf();

// Whether a template may carry the user's token, name and uid.
enum class UserValues { included, leftOut };

// Replaces every {{name}} placeholder whose variable has a value: the app's
// fixed variables, then the caller's. With the user's values left out, the
// token, name and uid expand to the empty text.
std::optional<QString> expandTemplate(const std::optional<QString> &text, const QVariantMap &variables = {});
QString expandTemplate(const QString &text, const QVariantMap &variables = {}, UserValues userValues = UserValues::included);

QString plainCountryCode(const QString &code, bool twToCn = false);

// The language the app starts in: the stored one when supported, else the system's.
QString chooseLanguage(const std::optional<QString> &stored, const QString &systemLocaleName);

// The server's texts of one language; raises ApiException on an error answer.
QCoro::Task<QHash<QString, QString>> fetchTranslations(QString language);

// The end of an error that says the sign-in is no longer valid: the
// signed-out dialog, then a sign-out that leaves the server token alone.
QCoro::Task<> handleSessionError(std::exception_ptr error);

} // namespace zatra
