#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace zatra {

class ApiClient;

// The language as the feed paths carry it: every "_" becomes "-".
QString webContentTag(const QString &language);

// Which language code a feed path carries.
enum class FeedTag {
    // zh_hans as zh-hans; a 404 of a code with "_" is asked once more raw.
    hyphenated,
    raw,
};

// The feeds of the web-content proxy, unsigned, for the language. Each gives
// the feed's list or raises ApiException for an error answer and for one that
// holds no feed (not a one-line JSON list under "data").
QCoro::Task<QJsonArray> fetchAdsFeed(ApiClient *client, QString language, FeedTag tag = FeedTag::hyphenated);
QCoro::Task<QJsonArray> fetchFaqFeed(ApiClient *client, QString language, FeedTag tag = FeedTag::hyphenated);
QCoro::Task<QJsonArray> fetchTopSitesFeed(ApiClient *client, QString language, FeedTag tag = FeedTag::hyphenated);

// The list a feed answer's "data" text holds: a text of one line (no line
// terminator at all) that begins with "[" and ends with "]" and decodes as a
// JSON list. None for anything else.
std::optional<QJsonArray> feedListOf(const QJsonValue &data);

// How rewriteWebContent reads the value and which bases it may use.
struct RewriteOptions {
    // HTML: the href/src attributes are rewritten; plain: the tags go and only a
    // leading "/" or "internal:" is.
    bool html = false;
    bool useOfficialWeb = true;
};

// A feed value's text form: texts as they are, truth values and numbers
// written out; none for anything else.
std::optional<QString> feedText(const QJsonValue &value);

// Relative and "internal:" links of web content made absolute: pages to the
// official web domain (else the web-content proxy), sources always through the
// proxy. A value that is no text comes back as its text; none stays none.
std::optional<QString> rewriteWebContent(const QJsonValue &value, RewriteOptions options = {});

// The "|"-separated text lower-cased as a list; the app set drops empty parts.
QJsonArray appSetOf(const QJsonValue &value);
QJsonArray channelSetOf(const QJsonValue &value);
// Whether the item's prepared app set lets this app show it (an empty set
// lets every app).
bool appRuleAllows(const QJsonObject &item);
// The app rule and the build channel's exclusion, on prepared sets.
bool contentItemVisible(const QJsonObject &item);

} // namespace zatra
