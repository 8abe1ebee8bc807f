/*
 * Centres a text with a button under it and takes the words of both from the current language. The
 * public constructor makes the two widgets and hands them to the private one, because the
 * scaffold's body must be built from them before the members exist. From then on rebuildPage
 * changes only texts, never widgets.
 */
#include "app/not_found_page.h"

#include "app/app_constants.h"
#include "app/router.h"
#include "core/l10n/locale_service.h"
#include "ui/app_theme.h"
#include "ui/scroll_hint_view.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zatra {
namespace {

QWidget *notFoundBody(QLabel *text, QPushButton *home)
{
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(24);
    text->setFont(appFont(16));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);
    home->setObjectName(QStringLiteral("returnHome"));
    styleFilledButton(home);
    layout->addStretch();
    layout->addWidget(text);
    layout->addWidget(home, 0, Qt::AlignHCenter);
    layout->addStretch();
    return new ScrollHintView(column, QMargins(24, 24, 24, 24));
}

} // namespace

NotFoundPage::NotFoundPage(QWidget *parent) : NotFoundPage(new QLabel, new QPushButton, parent) {}

NotFoundPage::NotFoundPage(QLabel *text, QPushButton *home, QWidget *parent)
    : PageScaffold(notFoundBody(text, home), ScaffoldOptions{.title = QString()}, parent), m_text(text), m_home(home)
{
    setObjectName(QStringLiteral("NotFoundPage"));
    connect(m_home, &QPushButton::clicked, this, [this] {
        // Looked up at the click, not kept: with no app root to be found there is no router, and
        // the click does nothing.
        if (Router *router = Router::of(this)) router->go(QStringLiteral("/"));
    });
    watchLocale();
    // The label and the button were created without words; rebuildPage is where they get them.
    rebuildNow();
}

void NotFoundPage::rebuildPage()
{
    const LocaleService &locale = this->locale();
    setTitle(locale.translate(app_keys::error404));
    m_text->setText(locale.translate(app_keys::error404Body));
    m_home->setText(locale.translate(app_keys::returnHome));
}

} // namespace zatra
