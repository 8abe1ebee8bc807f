#include "ui/html_content.h"

#include "core/app/app_context.h"
#include "core/config/remote_config.h"
#include "ui/app_theme.h"
#include "ui/ui_hooks.h"

#include <QDesktopServices>
#include <QRegularExpression>
#include <QUrl>

namespace zatra {

bool looksLikeHtml(const QString &text)
{
    if (text.isEmpty()) return false;
    // A remote pattern that does not compile matches nothing.
    const auto expression = remotePattern(QStringLiteral("html_check_regex"), QStringLiteral("</(\"[^\"]*\"|'[^']*'|[^'\">])*>"));
    return expression && expression->match(text).hasMatch();
}

QMap<QString, QString> HtmlContent::defaultStyles()
{
    const QString primary = appTheme().colors.primary.name();
    return {
        {QStringLiteral("body"), QStringLiteral("line-height: 138%; color: #000000; margin: 0;")},
        {QStringLiteral("a"), QStringLiteral("color: %1;").arg(primary)},
    };
}

HtmlContent::HtmlContent(const QString &html, const QMap<QString, QString> &styles, bool shrinkWrap, QWidget *parent)
    : QLabel(parent), m_html(html)
{
    QMap<QString, QString> sheet = defaultStyles();
    for (auto it = styles.constBegin(); it != styles.constEnd(); ++it) sheet.insert(it.key(), it.value());
    QString css;
    for (auto it = sheet.constBegin(); it != sheet.constEnd(); ++it) css += it.key() + QStringLiteral(" { ") + it.value() + QStringLiteral(" }\n");

    setTextFormat(Qt::RichText);
    setWordWrap(true);
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    setText(QStringLiteral("<html><head><style>") + css + QStringLiteral("</style></head><body>") + html + QStringLiteral("</body></html>"));
    if (!shrinkWrap) setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    connect(this, &QLabel::linkActivated, this, [](const QString &link) {
        if (uiHooks().launchLink) {
            uiHooks().launchLink(link);
            return;
        }
        // Only web and mail links leave the app.
        const QUrl url(link);
        const QString scheme = url.scheme().toLower();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto")) QDesktopServices::openUrl(url);
    });
}

} // namespace zatra
