#pragma once

#include "core/l10n/locale_service.h"
#include "shell/feed_load.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace zatra {

// Fetches the FAQ of the current language when stale and keeps it in the
// locale service's faqContent, by category in feed order. An element that is
// no object stops the load there, keeping the items before it, and fails it.
// Never raises.
QCoro::Task<LoadOutcome> loadFaq(LocaleService &locale, ContentLoad mode = ContentLoad::ifStale);

// A feed item as the FAQ holds it: texts rewritten as HTML, "field_links"
// decoded into a list of link objects (kept as received when it does not decode).
QJsonObject convertFaqItem(const QJsonObject &item);

// The FAQ's title rule: with a title, the items whose title text (lower-cased)
// equals it, or with contain holds it, are marked expanded; every other flag goes.
void applyFaqTitleRule(QList<FaqCategory> &categories, const std::optional<QString> &title, bool contain);

} // namespace zatra
