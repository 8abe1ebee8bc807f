/*
 * Builds the widgets and texts that show hosts and their tests. Each host row gives a BulletItem
 * the free width and puts times, marks or buttons after it, and a host that is under test gets the
 * same ring in both kinds of row. The text helpers turn a server's reply into something that can
 * be displayed, and showErrorDialog wraps such texts in a popup that asks for them again at each
 * build.
 */
#include "app/diagnostics_rows.h"

#include "core/l10n/locale_service.h"
#include "ui/app_theme.h"
#include "ui/bullet_item.h"
#include "ui/error_icon.h"
#include "ui/html_content.h"
#include "ui/icon_catalog.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"
#include "ui/progress_ring.h"
#include "ui/ui_constants.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace zatra {
namespace {

constexpr int iconSize = 20;

QWidget *ring()
{
    auto *busy = new ProgressRing(nullptr, 2, iconSize);
    busy->setObjectName(QStringLiteral("hostRing"));
    return busy;
}

// The button is sender and context of the connection, so the moved-in callback lives as long as
// the button does. An empty callback makes a click do nothing. The icon's colour is read from the
// theme once, here.
QToolButton *iconButton(uint codePoint, const QString &name, std::function<void()> onClick)
{
    auto *button = new QToolButton;
    button->setObjectName(name);
    button->setIcon(IconCatalog::icon(codePoint, iconSize, appTheme().colors.onSurfaceVariant));
    button->setIconSize(QSize(iconSize, iconSize));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    QObject::connect(button, &QToolButton::clicked, button, [onClick = std::move(onClick)] {
        if (onClick) onClick();
    });
    return button;
}

// Zero means still running, above zero passed and below zero failed: 1 gives the green check, -1
// the cross in the theme's error colour.
QWidget *statusMark(int status)
{
    if (status == 0) return ring();
    const bool ok = status > 0;
    QLabel *mark = IconCatalog::label(ok ? icon_codes::check : icon_codes::cross, iconSize, ok ? passedGreen : appTheme().colors.error);
    mark->setObjectName(ok ? QStringLiteral("hostPassed") : QStringLiteral("hostFailed"));
    return mark;
}

} // namespace

QWidget *hostResultRow(const QString &host, const HostTestResult &result)
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("hostResultRow"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new BulletItem(host), 1);
    auto *times = new QVBoxLayout;
    times->setSpacing(0);
    QWidget *start = textRow(result.start.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), false, 12);
    start->setObjectName(QStringLiteral("hostStart"));
    times->addWidget(start);
    if (result.status != 0) {
        QWidget *duration = textRow(QString::number(result.duration) + QStringLiteral("ms"), false, 12);
        duration->setObjectName(QStringLiteral("hostDuration"));
        times->addWidget(duration);
    }
    layout->addLayout(times);
    layout->addWidget(statusMark(result.status));
    return row;
}

QWidget *hostRow(const QString &host, HostRowActions actions, const QColor &color)
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("hostRow"));
    row->setProperty("host", host);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // An invalid colour, which is what the default argument gives, is passed on as no colour at
    // all.
    layout->addWidget(new BulletItem(host, color.isValid() ? std::optional<QColor>(color) : std::nullopt), 1);
    layout->addWidget(iconButton(icon_codes::copy, QStringLiteral("hostCopy"), std::move(actions.onCopy)));
    // While the test runs onTest is not connected to anything, so this row cannot start a second
    // one.
    if (actions.testing) layout->addWidget(ring());
    else layout->addWidget(iconButton(icon_codes::hostTest, QStringLiteral("hostTest"), std::move(actions.onTest)));
    return row;
}

QWidget *textRow(const QString &text, bool bold, int pixelSize)
{
    auto *label = new QLabel(text);
    // QLabel would otherwise detect markup by itself and render it.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(appFont(pixelSize, bold ? QFont::Bold : QFont::Normal));
    return label;
}

// Text that does not look like HTML is returned unescaped, since escaping it would show the
// entities. Text taken for HTML is escaped and wrapped, so <b>x</b> becomes
// <p>&lt;b&gt;x&lt;/b&gt;</p> and is read as typed.
QString literalParagraph(const QString &text)
{
    if (!looksLikeHtml(text)) return text;
    return QStringLiteral("<p>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

std::optional<QString> hostTestMessage(const std::optional<QJsonObject> &result)
{
    if (!result) return std::nullopt;
    // A missing or non-object "error" yields an empty object, whose "message" is undefined, so the
    // one isString test covers every step of the chain.
    const QJsonValue message = result->value(QStringLiteral("error")).toObject().value(QStringLiteral("message"));
    if (!message.isString()) return std::nullopt;
    return message.toString();
}

void showErrorDialog(std::function<ErrorTexts()> texts)
{
    // The dialog keeps the function and calls it again on later builds, so whatever it captures
    // must stay valid while the dialog is open.
    auto *dialog = new PopupDialog([texts = std::move(texts)] {
        const ErrorTexts made = texts();
        PopupOptions options;
        options.header = errorIconLabel();
        options.title = made.title;
        options.titleColor = appTheme().colors.error;
        options.message = made.message;
        options.paragraphs = made.paragraphs;
        return options;
    });
    dialog->setObjectName(QStringLiteral("diagnosticsErrorDialog"));
    openDialog(dialog);
}

ErrorTexts translatedTexts(const QString &titleKey, const QString &messageKey, const std::optional<QString> &titleDefault,
                           const std::optional<QString> &messageDefault)
{
    const LocaleService &locale = localeServiceOf();
    return {locale.translate(titleKey, {}, titleDefault), locale.translate(messageKey, {}, messageDefault), {}};
}

} // namespace zatra
