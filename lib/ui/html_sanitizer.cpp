/*
 * Parses HTML with gumbo and writes it out again as the smaller HTML a rich-text renderer draws,
 * collecting image addresses on the way. sanitizeHtml() parses, hands the root to a Writer and
 * frees the tree once the walk is over. The Writer recurses from node() through element() to
 * children() and back, appending to one string in document order, so a start tag, its content and
 * its end tag must be written in that sequence. Tag and attribute names that reach the output are
 * ones the tables here list, while text and attribute values from the input are escaped. A flag
 * passed downwards tells a node that its parent is a "row".
 */
#include "ui/html_sanitizer.h"

#include "ui/app_theme.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <gumbo.h>

#include <vector>

namespace zatra {
namespace {

// Elements dropped with everything inside them.
const QSet<QString> droppedElements{
    QStringLiteral("script"), QStringLiteral("style"),    QStringLiteral("noscript"), QStringLiteral("iframe"), QStringLiteral("object"),
    QStringLiteral("embed"),  QStringLiteral("applet"),   QStringLiteral("form"),     QStringLiteral("input"),  QStringLiteral("button"),
    QStringLiteral("select"), QStringLiteral("textarea"), QStringLiteral("template"), QStringLiteral("svg"),    QStringLiteral("math"),
    QStringLiteral("head"),   QStringLiteral("title"),    QStringLiteral("meta"),     QStringLiteral("link"),   QStringLiteral("base"),
    QStringLiteral("frame"),  QStringLiteral("frameset"), QStringLiteral("canvas"),   QStringLiteral("audio"),  QStringLiteral("video"),
    QStringLiteral("source"), QStringLiteral("picture"),  QStringLiteral("dialog"),
};

// Elements the renderer draws, with the attributes kept on each ("class" is kept everywhere).
const QHash<QString, QStringList> &keptElements()
{
    // Built on the first call and unchanged after that, so the iterator element() holds into it
    // stays valid while the walk recurses. An empty list keeps the tag but none of its attributes
    // apart from "class".
    static const QHash<QString, QStringList> table = [] {
        QHash<QString, QStringList> out;
        const QStringList aligned{QStringLiteral("align")};
        for (const char *tag : {"b",    "strong", "i",  "em", "u",    "s",  "strike", "del",   "ins",        "sub",  "sup",    "small",
                                "big",  "span",   "br", "hr", "code", "tt", "kbd",    "pre",   "blockquote", "cite", "q",      "address",
                                "nobr", "dl",     "dt", "dd", "li",   "ul", "thead",  "tbody", "tfoot",      "tr",   "caption"})
            out.insert(QLatin1String(tag), {});
        for (const char *tag : {"p", "div", "center", "h1", "h2", "h3", "h4", "h5", "h6"}) out.insert(QLatin1String(tag), aligned);
        out.insert(QStringLiteral("ol"), {QStringLiteral("type"), QStringLiteral("start")});
        out.insert(QStringLiteral("a"), {QStringLiteral("href"), QStringLiteral("title")});
        out.insert(QStringLiteral("img"),
                   {QStringLiteral("src"), QStringLiteral("alt"), QStringLiteral("width"), QStringLiteral("height")});
        out.insert(QStringLiteral("font"), {QStringLiteral("color"), QStringLiteral("size")});
        out.insert(QStringLiteral("table"), {QStringLiteral("width"), QStringLiteral("border"), QStringLiteral("cellpadding"),
                                             QStringLiteral("cellspacing"), QStringLiteral("align")});
        for (const char *tag : {"td", "th"})
            out.insert(QLatin1String(tag), {QStringLiteral("colspan"), QStringLiteral("rowspan"), QStringLiteral("align"),
                                            QStringLiteral("valign"), QStringLiteral("width")});
        return out;
    }();
    return table;
}

// Layout elements of newer HTML that rich text does not know: drawn as blocks.
const QSet<QString> blockAliases{
    QStringLiteral("section"),    QStringLiteral("article"), QStringLiteral("header"),  QStringLiteral("footer"),
    QStringLiteral("main"),       QStringLiteral("nav"),     QStringLiteral("aside"),   QStringLiteral("figure"),
    QStringLiteral("figcaption"), QStringLiteral("details"), QStringLiteral("summary"),
};

// Kept elements that have no end tag: element() stops after their start tag and does not visit
// children.
const QSet<QString> voidElements{QStringLiteral("br"), QStringLiteral("hr"), QStringLiteral("img")};

// The walk recurses once per element; deeper than this, the service's HTML
// keeps only its text, gathered without recursion.
constexpr int maxDepth = 128;

// Colours of one alert variant. alert() puts border and background on the table and text on its
// single cell.
struct AlertLook {
    QColor border;
    QColor background;
    QColor text;
};

AlertLook alertLook(const QStringList &classes)
{
    static const QHash<QString, AlertLook> variants{
        {QStringLiteral("alert-success"), {QColor(0xB3DCB3), QColor(0xCCE8CC), QColor(0x005300)}},
        {QStringLiteral("alert-info"), {QColor(0xB6EFFB), QColor(0xCFF4FC), QColor(0x055160)}},
        {QStringLiteral("alert-warning"), {QColor(0xFFECB5), QColor(0xFFF3CD), QColor(0x664D03)}},
        {QStringLiteral("alert-danger"), {QColor(0xF5C2C7), QColor(0xF8D7DA), QColor(0x842029)}},
    };
    // The later rule of the style map wins, as in a style sheet.
    AlertLook look{appTheme().colors.primary, appTheme().swatch.value(100), appTheme().swatch.value(700)};
    // A QHash has no order, so this list sets the precedence: a block with both "alert-danger" and
    // "alert-info" is drawn as danger, whichever its class attribute names first. With none of the
    // four, the theme colours above stay.
    for (const QString &name :
         {QStringLiteral("alert-success"), QStringLiteral("alert-info"), QStringLiteral("alert-warning"), QStringLiteral("alert-danger")})
        if (classes.contains(name)) look = variants.value(name);
    return look;
}

// Takes what stands before the first colon as the scheme. An address without a colon is relative
// and passes; with one, only the three schemes below do. A relative address such as "/a?t=1:2" is
// therefore refused too, since "/a?t=1" is not one of them.
bool safeHref(const QString &href)
{
    const QString scheme = href.trimmed().section(QLatin1Char(':'), 0, 0).toLower();
    if (!href.contains(QLatin1Char(':'))) return true;
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto");
}

// Images need a full web address with a host: relative paths, "data:" and "file:" addresses fail
// here, and element() then leaves the image out.
bool webImage(const QString &src)
{
    const QUrl url(src.trimmed());
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// The value with entities already decoded by the parser, so it must be escaped again before it is
// written. A missing attribute gives an empty string.
QString attributeValue(const GumboElement &element, const char *name)
{
    const GumboAttribute *attribute = gumbo_get_attribute(&element.attributes, name);
    return attribute ? QString::fromUtf8(attribute->value) : QString();
}

class Writer {
public:
    SanitizedHtml result;

    // Writes the nodes in order, passing inRow to each as its rowChild flag. m_depth counts the
    // levels now open, html and body included, and is put back after the loop so that siblings
    // start from the same depth. At 128 open levels the nodes below lose their tags and go through
    // textOf() instead, which bounds the use of the call stack.
    void children(const GumboVector &nodes, bool inRow)
    {
        if (m_depth >= maxDepth) {
            for (unsigned i = 0; i < nodes.length; ++i) textOf(*static_cast<const GumboNode *>(nodes.data[i]));
            return;
        }
        ++m_depth;
        for (unsigned i = 0; i < nodes.length; ++i) node(*static_cast<const GumboNode *>(nodes.data[i]), inRow);
        --m_depth;
    }

    void node(const GumboNode &node, bool rowChild)
    {
        switch (node.type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        // The parser has turned entities into characters, so "&lt;b&gt;" arrives here as "<b>" and
        // would become a tag if it were not escaped again.
        case GUMBO_NODE_CDATA: result.html += QString::fromUtf8(node.v.text.text).toHtmlEscaped(); return;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: element(node.v.element, rowChild); return;
        default: return; // comments and the document node
        }
    }

private:
    int m_depth = 0;

    // The text below the node, depth first with a stack of its own; dropped elements give none.
    void textOf(const GumboNode &top)
    {
        std::vector<const GumboNode *> pending{&top};
        while (!pending.empty()) {
            const GumboNode *current = pending.back();
            pending.pop_back();
            if (current->type == GUMBO_NODE_TEXT || current->type == GUMBO_NODE_WHITESPACE || current->type == GUMBO_NODE_CDATA) {
                result.html += QString::fromUtf8(current->v.text.text).toHtmlEscaped();
                continue;
            }
            if (current->type != GUMBO_NODE_ELEMENT && current->type != GUMBO_NODE_TEMPLATE) continue;
            const GumboElement &element = current->v.element;
            if (element.tag != GUMBO_TAG_UNKNOWN && droppedElements.contains(QString::fromUtf8(gumbo_normalized_tagname(element.tag))))
                continue;
            if (attributeValue(element, "class").split(QLatin1Char(' ')).contains(QStringLiteral("d-none"))) continue;
            // Pushed last to first because the stack hands back the newest entry: children a, b, c
            // go in as c, b, a and come out in reading order.
            for (unsigned i = element.children.length; i > 0; --i)
                pending.push_back(static_cast<const GumboNode *>(element.children.data[i - 1]));
        }
    }

    // Writes one element and what is below it. The order of the tests matters: dropping comes
    // first, so that nothing of a hidden element is written, and the alert test comes before the
    // tag is looked at, so that any tag with that class becomes a box. A tag gumbo does not know
    // gets an empty name, which no table holds, and only its content is kept.
    void element(const GumboElement &element, bool rowChild)
    {
        QString tag = element.tag == GUMBO_TAG_UNKNOWN ? QString() : QString::fromUtf8(gumbo_normalized_tagname(element.tag));
        static const QRegularExpression whitespace(QStringLiteral("\\s+"));
        const QStringList classes = attributeValue(element, "class").split(whitespace, Qt::SkipEmptyParts);
        if (droppedElements.contains(tag) || classes.contains(QStringLiteral("d-none"))) return;
        if (tag == QLatin1String("html") || tag == QLatin1String("body")) return children(element.children, false);
        const bool inRow = classes.contains(QStringLiteral("row"));
        if (classes.contains(QStringLiteral("alert"))) return alert(element, classes, rowChild, inRow);
        // The alias has to be resolved before the lookup below, which would otherwise miss and
        // lose the block. The classes of the original element are still written on the div.
        if (blockAliases.contains(tag)) tag = QStringLiteral("div");
        // Rich text fixes the sizes of its headings; as paragraphs the style map sizes them.
        if (tag.size() == 2 && tag.startsWith(QLatin1Char('h')) && tag.at(1) >= QLatin1Char('1') && tag.at(1) <= QLatin1Char('6'))
            return heading(element, tag, classes, rowChild);
        const auto kept = keptElements().constFind(tag);
        if (kept == keptElements().constEnd()) {
            // An unknown element keeps its content; "row" spacing then falls to its own children.
            return children(element.children, inRow);
        }
        // Tested before the start tag is written, so a refused image leaves no half-written tag
        // and takes no index. Its alt text goes with it.
        if (tag == QLatin1String("img") && !webImage(attributeValue(element, "src"))) return;

        result.html += QLatin1Char('<') + tag;
        for (const QString &name : *kept) {
            // The table's list is walked, not the element's attributes, so an attribute that is
            // not listed, such as "onclick" or "style", cannot get through.
            const GumboAttribute *attribute = gumbo_get_attribute(&element.attributes, name.toUtf8().constData());
            if (!attribute) continue;
            QString value = QString::fromUtf8(attribute->value);
            // Only the attribute is left out: the link's text still appears, inside an "a" without
            // a target.
            if (name == QLatin1String("href") && !safeHref(value)) continue;
            if (name == QLatin1String("src")) {
                // The address is appended first and its position then used as the name: the third
                // image makes the size 3 and is written as "zatra-image:2". An address used twice
                // takes two entries.
                result.images.append(QUrl(value.trimmed()));
                value = imageResourceName(int(result.images.size()) - 1).toString();
            }
            result.html += QLatin1Char(' ') + name + QStringLiteral("=\"") + value.toHtmlEscaped() + QLatin1Char('"');
        }
        if (!classes.isEmpty())
            result.html += QStringLiteral(" class=\"") + classes.join(QLatin1Char(' ')).toHtmlEscaped() + QLatin1Char('"');
        // An align attribute on the element wins over a "text-align-" class. The class counts only
        // for tags whose list has "align", so a span with "text-align-center" gets no attribute.
        if (!kept->contains(QStringLiteral("align")) || !gumbo_get_attribute(&element.attributes, "align")) {
            const QString align = alignmentOf(classes);
            if (!align.isEmpty() && kept->contains(QStringLiteral("align")))
                result.html += QStringLiteral(" align=\"") + align + QLatin1Char('"');
        }
        // The only style written on a kept element. It stands in for the spacing rule of the "row"
        // parent.
        if (rowChild) result.html += QStringLiteral(" style=\"margin-bottom: 30px;\"");
        result.html += QLatin1Char('>');
        if (voidElements.contains(tag)) return;
        children(element.children, inRow);
        result.html += QStringLiteral("</") + tag + QLatin1Char('>');
    }

    // Writes a heading as a bold paragraph with the tag as its first class: an h2 with class
    // "title" becomes a p with class "h2 title". The class list is a copy because the tag is added
    // to it. An align value other than the three below, such as "justify", gives way to the
    // alignment classes.
    void heading(const GumboElement &element, const QString &tag, QStringList classes, bool rowChild)
    {
        classes.prepend(tag);
        result.html += QStringLiteral("<p class=\"") + classes.join(QLatin1Char(' ')).toHtmlEscaped() + QLatin1Char('"');
        QString align = attributeValue(element, "align").toLower();
        if (align != QLatin1String("left") && align != QLatin1String("right") && align != QLatin1String("center"))
            align = alignmentOf(classes);
        if (!align.isEmpty()) result.html += QStringLiteral(" align=\"") + align + QLatin1Char('"');
        if (rowChild) result.html += QStringLiteral(" style=\"margin-bottom: 30px;\"");
        result.html += QStringLiteral("><b>");
        children(element.children, classes.contains(QStringLiteral("row")));
        result.html += QStringLiteral("</b></p>");
    }

    // Rich text draws no border, background or padding on a block; a one-cell table does.
    void alert(const GumboElement &element, const QStringList &classes, bool rowChild, bool inRow)
    {
        const AlertLook look = alertLook(classes);
        // The margin of 30 is the one element() gives other children of a row; outside a row the
        // box keeps 16.
        const int below = rowChild ? 30 : 16;
        // One arg() call fills the four places together, and the percent sign in "100%" is left
        // alone because no digit follows it. The classes of the source element are not copied to
        // the table.
        result.html += QStringLiteral("<table class=\"alert\" width=\"100%\" border=\"1\" cellspacing=\"0\" cellpadding=\"16\" "
                                      "style=\"border-collapse: collapse; border-style: solid; border-color: %1; "
                                      "background-color: %2; margin-top: 0px; margin-bottom: %3px;\"><tr><td style=\"color: %4;\"")
                           .arg(look.border.name(), look.background.name(), QString::number(below), look.text.name());
        const QString align = alignmentOf(classes);
        if (!align.isEmpty()) result.html += QStringLiteral(" align=\"") + align + QLatin1Char('"');
        result.html += QLatin1Char('>');
        children(element.children, inRow);
        result.html += QStringLiteral("</td></tr></table>");
    }

    // The first match in this order wins, so "text-align-left text-align-center" is centred. The
    // result is one of three fixed words or empty, which is why callers write it unescaped.
    static QString alignmentOf(const QStringList &classes)
    {
        for (const char *side : {"center", "right", "left"})
            if (classes.contains(QStringLiteral("text-align-") + QLatin1String(side))) return QLatin1String(side);
        return {};
    }
};

} // namespace

QUrl imageResourceName(int index) { return QUrl(QStringLiteral("zatra-image:%1").arg(index)); }

SanitizedHtml sanitizeHtml(const QString &html)
{
    // Must outlive the parse tree, whose nodes keep pointers into this buffer.
    const QByteArray utf8 = html.toUtf8();
    GumboOutput *output = gumbo_parse_with_options(&kGumboDefaultOptions, utf8.constData(), size_t(utf8.size()));
    Writer writer;
    if (output && output->root) writer.node(*output->root, false);
    // Freed with the options it was parsed with, since they name the allocator. The result holds
    // its own strings, so it survives this.
    if (output) gumbo_destroy_output(&kGumboDefaultOptions, output);
    return writer.result;
}

} // namespace zatra
