/*
 * Supplies what content pages put around a load: the tracking of its progress, a busy bar, a
 * button and an empty state. Each start takes a new generation number, and a finished load may
 * touch the page only while its number is still the current one.
 */
#include "shell/content_page_parts.h"

#include "core/app/app_context.h"
#include "core/app/async.h"
#include "core/l10n/locale_service.h"
#include "shell/web_content_keys.h"
#include "ui/app_theme.h"
#include "ui/page_base.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace zatra {
namespace {

constexpr int buttonMinHeight = 35;
constexpr int barHeight = 4;
constexpr int emptyGap = 20;

QCoro::Task<> awaitThenRebuild(QPointer<PageBase> page, PageLoad *state, int generation, QCoro::Task<> load)
{
    co_await std::move(load);
    // The page is checked first because state lives in it and would dangle once the page is gone.
    // If load 2 starts during load 1, the generation is 2 when load 1 ends, so running stays true
    // until load 2 is done.
    if (!page || state->generation != generation) co_return;
    state->running = false;
    page->requestRebuild();
}

} // namespace

void followPageLoad(PageBase *page, PageLoad &state, QCoro::Task<> load)
{
    // Set before the coroutine starts: QCoro tasks run at once, so a load that is already finished
    // could clear the flag within the next line.
    state.running = true;
    detach(awaitThenRebuild(QPointer<PageBase>(page), &state, ++state.generation, std::move(load)));
}

QString remoteValue(const QString &key) { return appConfig().remoteConfig.value(key).value_or(QString()); }

QProgressBar *loadingBar(const QString &name)
{
    auto *bar = new QProgressBar;
    bar->setObjectName(name);
    // An equal minimum and maximum of 0 makes Qt show a busy indicator instead of a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(barHeight);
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
    auto *empty = new QLabel;
    empty->setTextFormat(Qt::PlainText);
    empty->setText(locale.translate(web_content::text::emptyContent));
    empty->setObjectName(prefix + QStringLiteral("Empty"));
    empty->setAlignment(Qt::AlignCenter);
    empty->setWordWrap(true);
    column->addWidget(empty);
    column->addSpacing(emptyGap);
    QPushButton *refresh = contentButton(locale.translate(web_content::text::refresh), prefix + QStringLiteral("RefreshButton"));
    QObject::connect(refresh, &QPushButton::clicked, refresh, std::move(onRefresh));
    column->addWidget(refresh, 0, Qt::AlignHCenter);
}

} // namespace zatra
