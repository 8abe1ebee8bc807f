/*
 * Turns the FAQ feed into categories of converted items and marks which of them start expanded.
 * Loading hands a fetch and a store function to the shared feed loader; storing filters the items,
 * groups them and rewrites their content. The title rule is a separate pass over categories
 * already stored and can be run again with another title.
 */
#include "shell/faq_content.h"

#include "core/hosts/backup_page.h"
#include "core/l10n/locale_service.h"
#include "shell/web_content.h"
#include "shell/web_content_keys.h"

#include <QJsonDocument>

#include <algorithm>
#include <stdexcept>

namespace zatra {
namespace {

namespace field = web_content::field;

// The field holds objects separated by commas but no brackets, so {...},{...} becomes a JSON array
// of two once wrapped. Text that does not parse comes back unchanged, and elements that are no
// objects keep their place.
QJsonValue convertedLinks(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson((QLatin1Char('[') + text + QLatin1Char(']')).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return text;
    QJsonArray links = document.array();
    for (qsizetype i = 0; i < links.size(); ++i) {
        if (!links.at(i).isObject()) continue;
        QJsonObject link = links.at(i).toObject();
        if (const auto uri = rewriteWebContent(link.value(field::uri))) link.insert(field::uri, *uri);
        // toObject gave a copy, so the changed link has to be written back.
        links.replace(i, link);
    }
    return links;
}

void storeFaq(LocaleService &locale, const QString &language, const QJsonArray &feed)
{
    QList<FaqCategory> &categories = locale.faqContent[language];
    categories.clear();
    for (const QJsonValue &element : feed) {
        // The language's list was cleared above, so after this throw it holds just the items
        // stored before the bad element.
        if (!element.isObject()) throw std::runtime_error("FAQ feed element is not an object");
        QJsonObject item = element.toObject();
        item.insert(field::apps, appSetOf(item.value(field::apps)));
        if (!appRuleAllows(item)) continue;
        const QString category = item.value(field::category).toString();
        auto held = std::find_if(categories.begin(), categories.end(), [&](const FaqCategory &c) { return c.title == category; });
        if (held == categories.end()) held = categories.insert(categories.end(), FaqCategory{category, {}});
        // Categories keep the order of first appearance: items of A, B, A give A with two items,
        // then B. The original element is converted, so the app set inserted above serves the rule
        // only.
        held->items.append(convertFaqItem(element.toObject()));
    }
}

} // namespace

QJsonObject convertFaqItem(const QJsonObject &item)
{
    QJsonObject converted;
    RewriteOptions html;
    html.html = true;
    for (auto it = item.begin(); it != item.end(); ++it) {
        if (it.key() == field::links) {
            const QString text = it.value().toString();
            converted.insert(it.key(), it.value().isString() && !text.isEmpty() ? convertedLinks(text) : it.value());
            continue;
        }
        const std::optional<QString> rewritten = rewriteWebContent(it.value(), html);
        // A value that the rewriter gives no result for is kept as it came, so no key is lost.
        converted.insert(it.key(), rewritten ? QJsonValue(*rewritten) : it.value());
    }
    return converted;
}

QCoro::Task<LoadOutcome> loadFaq(LocaleService &locale, ContentLoad mode)
{
    FeedLoad load;
    load.fetchKey = web_content::fetch::faq;
    load.fetch = [](ApiClient *client, QString language) { return fetchFaqFeed(client, language); };
    load.store = &storeFaq;
    // The load may outlast the service, so it gets a guarded pointer rather than the reference.
    return loadFeed(QPointer<LocaleService>(&locale), std::move(load), mode);
}

void applyFaqTitleRule(QList<FaqCategory> &categories, const std::optional<QString> &title, bool contain)
{
    const QString wanted = title ? title->toLower() : QString();
    for (FaqCategory &category : categories) {
        QJsonArray &items = category.items;
        for (qsizetype i = 0; i < items.size(); ++i) {
            QJsonObject item = items.at(i).toObject();
            const QString text = hosts::htmlTextContent(item.value(field::title).toString()).toLower();
            // Without a title nothing matches and every mark is cleared. For the title "Reset", an
            // item "Reset password" is expanded only with contain; otherwise the whole text must
            // be equal, ignoring case.
            const bool expanded = title && (text == wanted || (contain && text.contains(wanted)));
            if (expanded) item.insert(field::expanded, true);
            else item.remove(field::expanded);
            items.replace(i, item);
        }
    }
}

} // namespace zatra
