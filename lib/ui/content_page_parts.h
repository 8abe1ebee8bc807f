#pragma once

#include "core/api/load_outcome.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace zatra {

class LocaleService;
class PageBase;

// The translation keys of the status block.
namespace content_text {
inline const QString emptyContent = QStringLiteral("empty_content");
inline const QString loadFailed = QStringLiteral("content_load_failed");
inline const QString refresh = QStringLiteral("refresh");
} // namespace content_text

// The load a content page's status block follows; a later start replaces it.
struct PageLoad {
    bool running = false;
    int generation = 0;
    // How the last load that ended did; none before one has.
    std::optional<LoadOutcome> ended;

    bool failed() const { return !running && ended == LoadOutcome::failed; }
};

// Marks state running until load ends, then keeps its outcome and rebuilds
// page; a load that a later one replaced ends unseen. state belongs to page.
void followPageLoad(PageBase *page, PageLoad &state, QCoro::Task<LoadOutcome> load);

// The thin bar that runs while a load does.
QProgressBar *loadingBar(const QString &name);
// The filled button of the content pages, at least 35 high.
QPushButton *contentButton(const QString &label, const QString &name);
// A centred, wrapping line of plain text, as the empty and failed states show it.
QLabel *contentStateLine(const QString &text, const QString &name);
// "empty_content", a gap and the "refresh" button, named after prefix
// ("<prefix>Empty", "<prefix>RefreshButton"); no button without onRefresh.
void addEmptyState(QVBoxLayout *column, const LocaleService &locale, const QString &prefix, std::function<void()> onRefresh);
// The same for a failed load: "content_load_failed" ("<prefix>LoadFailed"),
// so a service that could not be reached never reads as empty content.
void addFailedState(QVBoxLayout *column, const LocaleService &locale, const QString &prefix, std::function<void()> onRefresh);

} // namespace zatra
