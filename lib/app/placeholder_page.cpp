#include "app/placeholder_page.h"

#include "account/account_service.h"
#include "ui/app_theme.h"
#include "ui/content_hooks.h"
#include "ui/route_names.h"
#include "ui/view_services.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zatra {
namespace {

QWidget *describe(const PageRequest &request)
{
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(24, 24, 24, 24);
    QStringList lines;
    const QVariantMap arguments = describeArguments(request.arguments);
    for (auto it = arguments.constBegin(); it != arguments.constEnd(); ++it)
        lines.append(it.key() + QStringLiteral(": ") + it.value().toString());
    auto *text = new QLabel(lines.join(QLatin1Char('\n')));
    text->setObjectName(QStringLiteral("placeholderArguments"));
    text->setFont(appFont(14));
    text->setStyleSheet(QStringLiteral("color: #757575;"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);
    layout->addStretch();
    layout->addWidget(text);
    layout->addStretch();
    return body;
}

// Until the about page lands, its stand-in carries the administrators' panel.
QWidget *withDiagnostics(QWidget *body, const PageRequest &request)
{
    const auto *account = viewService<AccountService>();
    if (request.page != page_names::aboutPage || !contentHooks().diagnosticsPanel || !account || !isAdmin(*account)) return body;
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(body);
    layout->addWidget(contentHooks().diagnosticsPanel(column));
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(column);
    return scroll;
}

} // namespace

PlaceholderPage::PlaceholderPage(PageRequest request, QWidget *parent)
    : PageScaffold(withDiagnostics(describe(request), request), ScaffoldOptions{.title = request.page}, parent),
      m_request(std::move(request))
{
    setObjectName(m_request.page);
    rebuildNow();
}

void PlaceholderPage::rebuildPage() {}

} // namespace zatra
