#include "app/not_found_page.h"

#include "core/l10n/locale_service.h"
#include "app/app_root.h"
#include "ui/app_theme.h"
#include "app/router.h"
#include "ui/scroll_hint_view.h"
#include "app/app_constants.h"
#include "ui/route_names.h"
#include "ui/ui_constants.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zatra {
namespace {

QWidget *notFoundBody(QPushButton *home)
{
    const LocaleService &locale = AppRoot::locale();
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(24);
    auto *text = new QLabel(locale.translate(app_keys::error404Body));
    text->setFont(appFont(16));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);
    home->setText(locale.translate(app_keys::returnHome));
    home->setObjectName(QStringLiteral("returnHome"));
    styleFilledButton(home);
    layout->addStretch();
    layout->addWidget(text);
    layout->addWidget(home, 0, Qt::AlignHCenter);
    layout->addStretch();
    return new ScrollHintView(column, QMargins(24, 24, 24, 24));
}

} // namespace

NotFoundPage::NotFoundPage(QWidget *parent)
    : PageFrame(AppRoot::locale().translate(app_keys::error404), notFoundBody(new QPushButton), parent)
{
    setObjectName(QStringLiteral("NotFoundPage"));
    m_home = findChild<QPushButton *>(QStringLiteral("returnHome"));
    connect(m_home, &QPushButton::clicked, this, [this] {
        if (Router *router = Router::of(this)) router->go(QStringLiteral("/"));
    });
}

} // namespace zatra
