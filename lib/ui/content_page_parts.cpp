/*
 * Supplies what content pages share: following a load, and the widgets for the loading, empty and
 * failed states. followPageLoad marks the page's PageLoad as running and detaches a coroutine that
 * stores the outcome and asks for a rebuild. The widgets are made without a parent, so the layout
 * they are added to takes them over.
 */
#include "ui/content_page_parts.h"

#include "core/app/app_context.h"
#include "core/app/async.h"
#include "core/l10n/locale_service.h"
#include "ui/app_theme.h"
#include "ui/loading_line.h"
#include "ui/page_base.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace zatra {
namespace {

constexpr int buttonMinHeight = 35;
constexpr int barHeight = 4;
constexpr int emptyGap = 20;

// The arguments are taken by value because the coroutine outlives the call. state is a plain
// pointer, so it must live as long as the page.
QCoro::Task<> awaitThenRebuild(QPointer<PageBase> page, PageLoad *state, int generation, QCoro::Task<LoadOutcome> load)
{
    const LoadOutcome outcome = co_await std::move(load);
    // The page is tested first, as state may be gone with it. The generation drops a load that was
    // overtaken: if load 2 starts while load 1 runs, 1 no longer matches and its outcome is
    // ignored, and running stays true until 2 ends.
    if (!page || state->generation != generation) co_return;
    state->running = false;
    state->ended = outcome;
    page->requestRebuild();
}

void addStateLine(QVBoxLayout *column, const LocaleService &locale, const QString &textKey, const QString &name, const QString &prefix,
                  std::function<void()> onRefresh)
{
    column->addWidget(contentStateLine(locale.translate(textKey), name));
    // Without a callback there is only the text line. With the prefix "news", the empty state's
    // widgets are named "newsEmpty" and "newsRefreshButton".
    if (!onRefresh) return;
    column->addSpacing(emptyGap);
    QPushButton *refresh = contentButton(locale.translate(content_text::refresh), prefix + QStringLiteral("RefreshButton"));
    QObject::connect(refresh, &QPushButton::clicked, refresh, std::move(onRefresh));
    column->addWidget(refresh, 0, Qt::AlignHCenter);
}

} // namespace

void followPageLoad(PageBase *page, PageLoad &state, QCoro::Task<LoadOutcome> load)
{
    // Set before the coroutine starts: a load that has already finished runs it to its end within
    // the call, and setting the flag afterwards would leave it stuck at true. Nothing here asks
    // for a rebuild at the start.
    state.running = true;
    detach(awaitThenRebuild(QPointer<PageBase>(page), &state, ++state.generation, std::move(load)));
}

QLabel *contentStateLine(const QString &text, const QString &name)
{
    auto *line = new QLabel;
    line->setTextFormat(Qt::PlainText);
    line->setText(text);
    line->setObjectName(name);
    line->setAlignment(Qt::AlignCenter);
    line->setWordWrap(true);
    return line;
}

QProgressBar *loadingBar(const QString &name)
{
    auto *bar = new LoadingLine(barHeight);
    bar->setObjectName(name);
    return bar;
}

QPushButton *contentButton(const QString &label, const QString &name)
{
    auto *button = new QPushButton(label);
    button->setObjectName(name);
    styleFilledButton(button);
    button->setMinimumHeight(buttonMinHeight);
    return button;
}

void addEmptyState(QVBoxLayout *column, const LocaleService &locale, const QString &prefix, std::function<void()> onRefresh)
{
    addStateLine(column, locale, content_text::emptyContent, prefix + QStringLiteral("Empty"), prefix, std::move(onRefresh));
}

void addFailedState(QVBoxLayout *column, const LocaleService &locale, const QString &prefix, std::function<void()> onRefresh)
{
    addStateLine(column, locale, content_text::loadFailed, prefix + QStringLiteral("LoadFailed"), prefix, std::move(onRefresh));
}

} // namespace zatra
