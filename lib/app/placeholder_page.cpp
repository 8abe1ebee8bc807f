/*
 * Shows the arguments of a page request as centred text, one "key: value" line each, under the
 * page's name as title.
 */
#include "app/placeholder_page.h"

#include "ui/app_theme.h"

#include <QLabel>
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
    // A QVariantMap iterates in key order, so the lines are sorted by key; without arguments the
    // label is empty.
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

} // namespace

PlaceholderPage::PlaceholderPage(PageRequest request, QWidget *parent)
    : PageScaffold(describe(request), ScaffoldOptions{.title = request.page}, parent), m_request(std::move(request))
{
    // Reads the member because request has been moved from by now; the base, initialised first,
    // could still use it.
    setObjectName(m_request.page);
    rebuildNow();
}

void PlaceholderPage::rebuildPage() {}

} // namespace zatra
