/*
 * Shows the stored FAQ as one column of widgets that is cleared and built anew whenever something
 * changes. The constructor starts the load, applies the title rule to what is stored and builds
 * the column. The open or closed state of an answer lives as a flag in the locale service's
 * content, not in a widget: a tap flips the flag there and asks for a rebuild, which draws the
 * tile from it. Each rebuild puts the status block first and the categories below it, so stored
 * answers stay readable while a load runs or after it failed.
 */
#include "shell/faq_page.h"

#include "core/app/async.h"
#include "core/config/remote_config.h"
#include "core/l10n/locale_service.h"
#include "routes/route_names.h"
#include "shell/faq_content.h"
#include "shell/web_content_keys.h"
#include "ui/app_theme.h"
#include "ui/content_page_parts.h"
#include "ui/html_content.h"
#include "ui/links.h"
#include "ui/scroll_hint_view.h"
#include "ui/wrap_layout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace zatra {
namespace {

namespace field = web_content::field;
namespace text = web_content::text;

constexpr int categoryPixels = 20;
constexpr int itemPixels = 16;
constexpr int gap = 10;
constexpr int sectionGap = 20;
constexpr int tilePadding = 12;
constexpr double expandedOpacity = 0.06;

// With 16 and black this gives "font-size: 16px; line-height: 138%; color: #000000; margin: 0px;".
// The percent sign after 138 has no digit behind it, so arg() leaves it alone. name() writes no
// alpha, so a translucent colour comes out solid.
QString htmlStyle(int pixels, const QColor &color)
{
    return QStringLiteral("font-size: %1px; line-height: 138%; color: %2; margin: 0px;").arg(pixels).arg(color.name());
}

// An HTML text that only shows: taps go to what holds it.
HtmlContent *htmlLabel(const QString &html, int pixels, const QColor &color = Qt::black)
{
    auto *view = new HtmlContent(html, {{QStringLiteral("body"), htmlStyle(pixels, color)}});
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    view->setFocusPolicy(Qt::NoFocus);
    return view;
}

// The heading of a tile: a tap toggles it.
class FaqHeading : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
Q_SIGNALS:
    void tapped();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Qt delivers the release to the widget that took the press even when the pointer has left
        // it. The rectangle test therefore lets a user cancel a tap by dragging off before letting
        // go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT tapped();
    }
};

QWidget *divider()
{
    auto *line = new QWidget;
    line->setObjectName(QStringLiteral("faqDivider"));
    line->setFixedHeight(1);
    // A plain QWidget paints no background of its own; without this the palette colour set below
    // would not show.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, appTheme().colors.primary);
    line->setPalette(palette);
    return line;
}

// An element that is no object turns into an empty one, has no string title and is skipped like a
// link without a title. An empty list still gives a box, only with no buttons in it.
QWidget *linkButtons(const QJsonValue &links)
{
    auto *box = new QWidget;
    auto *row = new WrapLayout(gap, box);
    for (const QJsonValue &element : links.toArray()) {
        const QJsonObject link = element.toObject();
        if (!link.value(field::title).isString()) continue;
        auto *button = new QPushButton(link.value(field::title).toString());
        button->setObjectName(QStringLiteral("faqLinkButton"));
        styleTextButton(button, appTheme().colors.primary, itemPixels);
        button->setCursor(Qt::PointingHandCursor);
        // The address is copied into the handler, since the JSON it comes from is gone by the time
        // of a click. detach lets the link open on its own, as a click handler has nobody to await
        // it.
        QObject::connect(button, &QPushButton::clicked, button, [uri = link.value(field::uri).toString()] {
            LinkOptions options;
            options.type = web_content::event::faqLink;
            detach(openLink(uri, options));
        });
        row->addWidget(button);
    }
    return box;
}

// A closed tile is only its heading; the answer and its links are not created until a rebuild
// finds the flag set. A missing flag reads as false, so items start closed.
QWidget *faqTile(const QJsonObject &item, std::function<void()> onToggle)
{
    const bool expanded = item.value(field::expanded).toBool();
    auto *tile = new QWidget;
    tile->setObjectName(QStringLiteral("faqTile"));
    tile->setProperty("expanded", expanded);
    if (expanded) {
        QColor tint = appTheme().colors.primary;
        tint.setAlphaF(expandedOpacity);
        tile->setAutoFillBackground(true);
        QPalette palette = tile->palette();
        palette.setColor(QPalette::Window, tint);
        tile->setPalette(palette);
    }
    auto *column = new QVBoxLayout(tile);
    column->setContentsMargins(tilePadding, tilePadding, tilePadding, tilePadding);
    column->setSpacing(gap);

    auto *heading = new FaqHeading;
    heading->setObjectName(QStringLiteral("faqHeading"));
    heading->setCursor(Qt::PointingHandCursor);
    auto *headingRow = new QHBoxLayout(heading);
    headingRow->setContentsMargins(0, 0, 0, 0);
    headingRow->addWidget(
        htmlLabel(item.value(field::title).toString(), itemPixels, expanded ? appTheme().colors.primary : QColor(Qt::black)), 1);
    QObject::connect(heading, &FaqHeading::tapped, heading, std::move(onToggle));
    column->addWidget(heading);
    if (!expanded) return tile;

    const QJsonValue appContent = item.value(field::appContent);
    // The item's own app text wins only when it is a string with something in it. With an app text
    // of "" and a body of "<p>Yes</p>" the body is shown.
    const bool ownText = appContent.isString() && !appContent.toString().isEmpty();
    auto *answer = new HtmlContent(ownText ? appContent.toString() : item.value(field::body).toString(),
                                   {{QStringLiteral("body"), htmlStyle(itemPixels, Qt::black)}});
    answer->setObjectName(QStringLiteral("faqAnswer"));
    column->addWidget(answer);
    // Links that did not decode are still in the form received, not a list, and get no buttons.
    if (item.value(field::links).isArray()) column->addWidget(linkButtons(item.value(field::links)));
    return tile;
}

} // namespace

// Delegates so that the column widget exists before the base class is constructed: both the scroll
// view handed to the base and m_column need the same pointer.
FaqPage::FaqPage(std::optional<QString> title, bool contain, QWidget *parent) : FaqPage(new QWidget, std::move(title), contain, parent) {}

FaqPage::FaqPage(QWidget *column, std::optional<QString> title, bool contain, QWidget *parent)
    : PageScaffold(new ScrollHintView(column), ScaffoldOptions{.title = QString()}, parent), m_column(new QVBoxLayout(column))
{
    setObjectName(page_names::faqPage);
    m_column->setContentsMargins(gap, gap, gap, sectionGap);
    m_column->setSpacing(0);
    LocaleService &service = watchLocale();
    // Begun before the first build, so that build already reads the state of this load.
    startLoad(ContentLoad::ifStale);
    m_moreAllowed = canOpenLink(remoteText(web_content::remote::faqLink));
    // Works on the items stored at this moment and must precede rebuildNow, which reads the flags
    // it sets. The index operator adds an empty list for a language that has none yet.
    applyFaqTitleRule(service.faqContent[service.currentLanguage()], title, contain);
    rebuildNow();
}

void FaqPage::startLoad(ContentLoad mode) { followPageLoad(this, m_load, loadFaq(locale(), mode)); }

void FaqPage::rebuildPage()
{
    setTitle(locale().translate(text::faqTitle));
    clearLayout(m_column);
    addStatusBlock();
    addCategories();
    // Takes up the spare height, so a short FAQ stays at the top.
    m_column->addStretch(1);
}

void FaqPage::addStatusBlock()
{
    if (m_load.running) {
        m_column->addWidget(loadingBar(QStringLiteral("faqProgress")));
        return;
    }
    const QString more = locale().translate(text::faqMore);
    // Whether the link can be opened was settled once in the constructor; the link itself is read
    // again at the click.
    if (m_moreAllowed && !more.isEmpty()) {
        QPushButton *button = contentButton(more, QStringLiteral("faqMoreButton"));
        connect(button, &QPushButton::clicked, this, [] {
            LinkOptions options;
            options.type = web_content::event::faqMore;
            detach(openLink(remoteText(web_content::remote::faqLink), options));
        });
        m_column->addWidget(button, 0, Qt::AlignRight);
    }
    const auto refresh = [this] {
        startLoad(ContentLoad::forced);
        // Draws the page again at once to reflect the new load, without waiting for its end.
        requestRebuild();
    };
    // A failed load says so above whatever the page still holds.
    if (m_load.failed()) addFailedState(m_column, locale(), QStringLiteral("faq"), refresh);
    else if (locale().faqContent.value(locale().currentLanguage()).isEmpty())
        addEmptyState(m_column, locale(), QStringLiteral("faq"), refresh);
}

void FaqPage::addCategories()
{
    const QList<FaqCategory> categories = locale().faqContent.value(locale().currentLanguage());
    for (int c = 0; c < categories.size(); ++c) {
        HtmlContent *heading = htmlLabel(QStringLiteral("<div align=\"center\">%1</div>").arg(categories.at(c).title), categoryPixels);
        heading->setObjectName(QStringLiteral("faqCategory"));
        m_column->addWidget(heading);
        m_column->addSpacing(gap);
        const QJsonArray &items = categories.at(c).items;
        for (int i = 0; i < items.size(); ++i) {
            m_column->addWidget(divider());
            // The handler keeps positions, not the item, because toggle has to change the stored
            // content and this list is a copy.
            m_column->addWidget(faqTile(items.at(i).toObject(), [this, c, i] { toggle(c, i); }));
        }
        m_column->addSpacing(sectionGap);
    }
}

void FaqPage::toggle(int category, int item)
{
    QList<FaqCategory> &categories = locale().faqContent[locale().currentLanguage()];
    // A load may have replaced the content since the tile was built. With 2 categories left, a tap
    // that carries category 2 is dropped here.
    if (category >= categories.size() || item >= categories[category].items.size()) return;
    QJsonArray &items = categories[category].items;
    QJsonObject held = items.at(item).toObject();
    held.insert(web_content::field::expanded, !held.value(web_content::field::expanded).toBool());
    // JSON values are copies, so changing held alone would leave the stored item as it was; it has
    // to be put back.
    items.replace(item, held);
    requestRebuild();
}

} // namespace zatra

#include "faq_page.moc"
