#pragma once

#include "core/api/load_outcome.h"

#include <QJsonArray>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>

namespace zatra {

class ApiClient;
class LocaleService;

// Whether a content load asks the server's last-modified time first.
enum class ContentLoad {
    ifStale,
    // Fetches unless a fetch of the same content is under way.
    forced,
};

// One feed kept on LocaleService per language.
struct FeedLoad {
    QString fetchKey;
    std::function<QCoro::Task<QJsonArray>(ApiClient *, QString language)> fetch;
    // Puts the feed into the locale service's content of the language; what it
    // throws ends the load as a fetch error does.
    std::function<void(LocaleService &, const QString &language, const QJsonArray &feed)> store;
};

// The shared road of the feed loaders: the freshness check by the server's
// time, the in-flight mark for the whole load, the fetch and its record, the
// store and one notification. Every error clears the mark and goes to
// handleSessionError, without a notification, and ends the load as failed.
// Never raises.
QCoro::Task<LoadOutcome> loadFeed(QPointer<LocaleService> locale, FeedLoad load, ContentLoad mode);

} // namespace zatra
