/*
 * Fetches the web-content feeds through the proxy, turns their values into text with absolute
 * links, and decides which items this app may show. The three public fetchers share fetchFeed,
 * which accepts an answer only if feedListOf can decode its list. Link rewriting takes its bases
 * from the chosen host, the current language and the remote configuration at the time of the call.
 * The visibility checks work on sets that appSetOf and channelSetOf must have prepared beforehand.
 */
#include "shell/web_content.h"

#include "core/api/api_client.h"
#include "core/api/api_constants.h"
#include "core/api/api_exception.h"
#include "core/app/app_context.h"
#include "core/hosts/backup_page.h"
#include "core/hosts/host_state.h"
#include "core/l10n/locale_service.h"
#include "shell/web_content_keys.h"

#include <QJsonDocument>
#include <QUrl>

namespace zatra {
namespace {

const QString adsFeed = QStringLiteral("/api/ads/feed");
const QString faqFeed = QStringLiteral("/api/faq/feed");
const QString topSitesFeed = QStringLiteral("/api/top-sites/feed");

// An answer that holds no feed is a failed load, not an empty feed: the page
// says so, and what it held stays.
ApiException unreadableFeed()
{
    ApiException failure(localeServiceOf().translate(api::code::other), QStringLiteral("unreadable feed"));
    failure.errorCode = api::code::other;
    return failure;
}

// The code may come as a number or as text; toInt() gives 0 for the text "404", so that form is
// compared separately.
bool isNotFound(const QJsonValue &code) { return code.toInt() == 404 || code.toString() == QLatin1String("404"); }

// The texts are taken by value because the coroutine suspends; the client is a plain pointer and
// has to stay alive until the task ends.
QCoro::Task<QJsonArray> fetchFeed(ApiClient *client, QString language, QString feed, FeedTag tag)
{
    // For zh_hans and the FAQ feed the path becomes /proxy/web-content/zh-hans/api/faq/feed.
    const QString code = tag == FeedTag::hyphenated ? webContentTag(language) : language;
    GetOptions options;
    options.isSigned = false;
    const QJsonObject answer = co_await client->apiGet(web_content::proxyPath + QLatin1Char('/') + code + feed, options);
    // The mere presence of the error key decides: an answer with both error and data counts as
    // failed.
    if (!answer.contains(api::key::error)) {
        const std::optional<QJsonArray> list = feedListOf(answer.value(api::key::data));
        if (!list) throw unreadableFeed();
        co_return *list;
    }
    const QJsonObject error = answer.value(api::key::error).toObject();
    // Asks again only where the raw code gives a different path: zh_hans does, en doesn't. The
    // retry passes FeedTag::raw, which fails this condition, so there is at most one, and its own
    // failure reaches the caller.
    if (tag == FeedTag::hyphenated && language.contains(QLatin1Char('_')) && isNotFound(error.value(api::key::code))) {
        const QJsonArray retried = co_await fetchFeed(client, language, feed, FeedTag::raw);
        co_return retried;
    }
    throw initApiException(error);
}

bool holdsLineTerminator(const QString &text)
{
    for (const QChar c : text)
        if (c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029)) return true;
    return false;
}

// scheme://authority/ of the remote official web domain; a domain without a
// scheme is taken as https. None when it is missing, empty or names no host.
std::optional<QString> officialBase()
{
    const QString domain = appConfig().remoteConfig.value(web_content::remote::officialWebDomain).value_or(QString()).trimmed();
    if (domain.isEmpty()) return std::nullopt;
    const QString withScheme = domain.contains(QStringLiteral("://")) ? domain : QStringLiteral("https://") + domain;
    // Strict parsing rejects a malformed domain, where tolerant parsing might repair it into some
    // other address.
    const QUrl url(withScheme, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    // A path or query in the configured domain is dropped, while a port is kept.
    return url.scheme() + QStringLiteral("://") + url.authority(QUrl::FullyEncoded) + QLatin1Char('/');
}

// Each base ends with a slash, since the prefix it replaces takes the leading slash away.
struct Bases {
    QString proxy;
    QString proxyLanguage;
    QString root;
    QString internal;
};

Bases basesFor(const RewriteOptions &options)
{
    Bases bases;
    bases.proxy = hostState().chosenHost + web_content::proxyPath + QLatin1Char('/');
    bases.proxyLanguage = bases.proxy + webContentTag(appConfig().languageCode) + QLatin1Char('/');
    const std::optional<QString> official = options.useOfficialWeb ? officialBase() : std::nullopt;
    // Without an official domain the two page bases differ: root links go to the bare proxy path,
    // internal ones to the path with the language tag.
    bases.root = official.value_or(bases.proxy);
    bases.internal = official.value_or(bases.proxyLanguage);
    return bases;
}

QString replacedPrefix(const QString &text, const QString &prefix, const QString &base)
{
    return text.startsWith(prefix) ? base + text.mid(prefix.size()) : text;
}

} // namespace

// Null, missing values, lists and objects give none; the number 3 gives "3".
std::optional<QString> feedText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String: return value.toString();
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: return value.toVariant().toString();
    default: return std::nullopt;
    }
}

QString webContentTag(const QString &language) { return QString(language).replace(QLatin1Char('_'), QLatin1Char('-')); }

QCoro::Task<QJsonArray> fetchAdsFeed(ApiClient *client, QString language, FeedTag tag) { return fetchFeed(client, language, adsFeed, tag); }
QCoro::Task<QJsonArray> fetchFaqFeed(ApiClient *client, QString language, FeedTag tag) { return fetchFeed(client, language, faqFeed, tag); }
QCoro::Task<QJsonArray> fetchTopSitesFeed(ApiClient *client, QString language, FeedTag tag)
{
    return fetchFeed(client, language, topSitesFeed, tag);
}

std::optional<QJsonArray> feedListOf(const QJsonValue &data)
{
    // The list has to arrive as JSON written inside a string; a real JSON array under the key is
    // refused.
    if (!data.isString()) return std::nullopt;
    const QString text = data.toString();
    if (text.size() < 2 || !text.startsWith(QLatin1Char('[')) || !text.endsWith(QLatin1Char(']')) || holdsLineTerminator(text))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    // The bracket test alone lets "[a]" through; parsing it fails and leaves a document that is no
    // array.
    if (!document.isArray()) return std::nullopt;
    return document.array();
}

std::optional<QString> rewriteWebContent(const QJsonValue &value, RewriteOptions options)
{
    std::optional<QString> text = feedText(value);
    if (!text) return std::nullopt;
    const Bases bases = basesFor(options);
    if (!options.html) {
        const QString plain = hosts::htmlTextContent(*text);
        // "/about" becomes the root base followed by "about", and "internal:about" the internal
        // base followed by "about". Text with neither prefix stays as it is.
        return replacedPrefix(replacedPrefix(plain, QStringLiteral("/"), bases.root), QStringLiteral("internal:"), bases.internal);
    }
    QString html = *text;
    // The match is literal and case-sensitive: only lower-case attribute names followed by a
    // double quote are rewritten.
    html.replace(QStringLiteral("href=\"/"), QStringLiteral("href=\"") + bases.root);
    html.replace(QStringLiteral("href=\"internal:"), QStringLiteral("href=\"") + bases.internal);
    html.replace(QStringLiteral("src=\"/"), QStringLiteral("src=\"") + bases.proxy);
    html.replace(QStringLiteral("src=\"internal:"), QStringLiteral("src=\"") + bases.proxyLanguage);
    return html;
}

// "Zatra||zatra|Pro" gives "zatra" and "pro": lower-cased, without repeats, in order of first
// appearance.
QJsonArray appSetOf(const QJsonValue &value)
{
    QJsonArray set;
    for (const QString &part : value.toString().toLower().split(QLatin1Char('|'), Qt::SkipEmptyParts))
        if (!set.contains(part)) set.append(part);
    return set;
}

QJsonArray channelSetOf(const QJsonValue &value)
{
    QJsonArray set;
    // Empty parts stay here: "beta||beta" gives "beta" and an empty entry.
    for (const QString &part : value.toString().toLower().split(QLatin1Char('|')))
        if (!set.contains(part)) set.append(part);
    return set;
}

bool appRuleAllows(const QJsonObject &item)
{
    // Expects the list made by appSetOf. A raw text left in this field reads as an empty list and
    // would let every app through.
    const QJsonArray apps = item.value(web_content::field::apps).toArray();
    return apps.isEmpty() || apps.contains(AppContext::appId().toLower());
}

bool contentItemVisible(const QJsonObject &item)
{
    if (!appRuleAllows(item)) return false;
    const QJsonArray excluded = item.value(web_content::field::excludeChannels).toArray();
    // The build's channel may itself name several, and one match is enough to hide the item:
    // "Beta|store" is hidden by an exclusion of "store".
    for (const QString &channel : AppContext::channel.toLower().split(QLatin1Char('|')))
        if (excluded.contains(channel)) return false;
    return true;
}

} // namespace zatra
