/*
 * Checks and reshapes typed login names by patterns and lists from the remote configuration, with
 * built-in values to fall back on. The looksLike tests go through wholeNameMatches, which refuses
 * empty and multi-line text before matches runs the pattern. The domain list from emailWhitelist
 * feeds emailOptions, which picks the completions for what has been typed.
 */
#include "account/account_input.h"

#include "account/account_keys.h"
#include "base/install_settings.h"
#include "core/app/app_context.h"
#include "core/config/remote_config.h"

#include <QJsonArray>

namespace zatra {
namespace {

namespace input = account::input;

// PCRE2's "$" also matches before a final line break, where the patterns'
// dialect does not; such a text is refused before any pattern runs.
bool holdsLineTerminator(const QString &text)
{
    for (const QChar c : text)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0x2028) || c == QChar(0x2029)) return true;
    return false;
}

// False both for no match and for no pattern, so a rule without a pattern reads as not matched.
// The search is not anchored: a pattern that must cover the whole text has to carry its own "^"
// and "$".
bool matches(const QString &key, const QString &defaultPattern, const QString &text)
{
    const std::optional<QRegularExpression> pattern = remotePattern(key, defaultPattern);
    return pattern && pattern->match(text).hasMatch();
}

bool wholeNameMatches(const QString &key, const QString &defaultPattern, const std::optional<QString> &text)
{
    if (!text || text->isEmpty() || holdsLineTerminator(*text)) return false;
    return matches(key, defaultPattern, *text);
}

void appendOnce(QStringList &list, const QString &entry)
{
    if (!list.contains(entry)) list.append(entry);
}

} // namespace

bool hasInvalidCharacters(const QString &text)
{
    return !text.isEmpty() && matches(input::invalidInputRegex, input::defaultInvalidInput, text);
}

QString phoneDigits(const QString &text)
{
    if (text.isEmpty()) return text;
    const std::optional<QRegularExpression> pattern = remotePattern(input::phoneFormattingRegex, input::defaultPhoneFormatting);
    // Without a pattern the text goes back as typed, separators included.
    if (!pattern) return text;
    QString out = text;
    return out.remove(*pattern);
}

bool looksLikePhone(const std::optional<QString> &text) { return wholeNameMatches(input::phoneRegex, input::defaultPhone, text); }

bool looksLikeEmail(const std::optional<QString> &text) { return wholeNameMatches(input::emailRegex, input::defaultEmail, text); }

// A typed prefix is not doubled, because phoneDigits strips it first: with the built-in values
// both "138 001" and "+86 138 001" become "86138001".
QString phoneAccountName(const QString &text)
{
    return appConfig().remoteConfig.value(input::phonePrepend).value_or(input::defaultPhonePrepend) + phoneDigits(text);
}

QStringList emailWhitelist()
{
    const std::optional<QString> configured = appConfig().remoteConfig.value(input::emailWhitelist);
    if (!configured) return defaultEmailDomains();
    QString text = configured->toLower();
    // The configured text is a pattern-like group: "@(gmail.com|Outlook.com)" is lower-cased,
    // loses "@(" and ")", and splits into "@gmail.com" and "@outlook.com".
    text.remove(QStringLiteral("@(")).remove(QLatin1Char(')'));
    QStringList domains;
    for (const QString &part : text.split(QLatin1Char('|'))) appendOnce(domains, QLatin1Char('@') + part);
    return domains;
}

QStringList emailOptions(const QString &text, const QStringList &domains)
{
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    if (at < 0) return {};
    // The "@" stays in the typed part, so contains() works as a prefix test on domains that begin
    // with it: "ann@G" gives "@g", which finds "@gmail.com" but not "@hotmail.com".
    const QString typed = text.mid(at).toLower();
    QStringList options;
    for (const QString &domain : domains)
        if (domain != typed && domain.contains(typed)) options.append(domain);
    return options;
}

QStringList defaultEmailDomains()
{
    QStringList names{QStringLiteral("gmail.com"), QStringLiteral("outlook.com"), QStringLiteral("yahoo.com"),
                      QStringLiteral("hotmail.com"), QStringLiteral("icloud.com")};
    const QJsonValue setting = platform::InstallSettings::instance().value(QStringLiteral("emailWhitelist"));
    // An array replaces the built-in names entirely, even when it is empty. Items that are not
    // strings turn into empty texts, which the loop below drops.
    if (setting.isArray()) {
        names.clear();
        for (const QJsonValue &item : setting.toArray()) names.append(item.toString());
    }
    QStringList domains;
    for (const QString &name : std::as_const(names)) {
        QString domain = name.trimmed().toLower();
        // Names may be given with or without the "@"; it is cut here and put back below, so both
        // spellings count as one domain.
        if (domain.startsWith(QLatin1Char('@'))) domain.remove(0, 1);
        if (!domain.isEmpty()) appendOnce(domains, QLatin1Char('@') + domain);
    }
    return domains;
}

} // namespace zatra
