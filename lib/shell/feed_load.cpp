/*
 * Runs one feed load from freshness check to notification; a single try block covers fetch, record
 * and store, so the in-flight mark is cleared on either outcome.
 */
#include "shell/feed_load.h"

#include "core/api/api_client.h"
#include "core/app/async.h"
#include "core/app/service_locator.h"
#include "core/l10n/locale_service.h"

#include <exception>

namespace zatra {

QCoro::Task<LoadOutcome> loadFeed(QPointer<LocaleService> locale, FeedLoad load, ContentLoad mode)
{
    if (!locale || !locator().isReadyNow<ApiClient>()) co_return LoadOutcome::skipped;
    const std::shared_ptr<ApiClient> client = locator().get<ApiClient>();
    // Read once before the wait: if the user switches language meanwhile, the feed is still
    // recorded and stored under the one it was fetched for.
    const QString language = locale->currentLanguage();
    StaleOptions stale;
    stale.language = language;
    stale.byServerTime = mode == ContentLoad::ifStale;
    if (!client->isStale(load.fetchKey, stale)) co_return LoadOutcome::skipped;

    client->setInFlight(load.fetchKey, true);
    std::exception_ptr failure;
    try {
        const QJsonArray feed = co_await load.fetch(client.get(), language);
        MarkOptions mark;
        mark.language = language;
        client->markFetched(load.fetchKey, mark);
        // The service can be destroyed during the wait, so the pointer is tested again.
        if (locale) load.store(*locale, language, feed);
    } catch (...) {
        failure = std::current_exception();
    }
    client->setInFlight(load.fetchKey, false);
    if (failure) {
        detach(handleSessionError(failure));
        co_return LoadOutcome::failed;
    }
    if (locale) locale->notifyListeners();
    co_return LoadOutcome::loaded;
}

} // namespace zatra
