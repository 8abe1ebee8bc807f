/*
 * Answers language questions from m_language, which nothing here changes from its initial "en",
 * and returns texts without looking in a table.
 */
#include "core/locale_service.h"

namespace zatra {

LocaleService::LocaleService(QObject *parent) : QObject(parent) {}

QStringList LocaleService::supportedLanguages() const { return {QStringLiteral("en"), QStringLiteral("zh_hans")}; }

QList<QLocale> LocaleService::supportedLocales() const
{
    return {QLocale(QLocale::English), QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::AnyTerritory)};
}

QLocale LocaleService::currentLocale() const
{
    // At most two parts are used: "zh_hans" gives "zh_hans", "en" takes the single-part path
    // below.
    const QStringList parts = m_language.split(QLatin1Char('_'));
    if (parts.size() >= 2) return QLocale(parts.at(0) + QLatin1Char('_') + parts.at(1));
    return QLocale(parts.value(0, QStringLiteral("en")));
}

QString LocaleService::appDisplayName() const { return QStringLiteral("Zatra"); }

QString LocaleService::translate(const QString &key, const QVariantMap &variables, const std::optional<QString> &defaultText) const
{
    Q_UNUSED(variables);
    // Placeholders stay unexpanded. An empty default text still counts as given and wins over the
    // key.
    return defaultText ? *defaultText : key;
}

} // namespace zatra
