#include "ui/html_content.h"

#include "core/app/async.h"
#include "core/config/remote_config.h"
#include "ui/app_theme.h"
#include "ui/image_loader.h"
#include "ui/links.h"
#include "ui/view_visibility.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>

#include <cmath>

namespace zatra {
namespace {

constexpr int ringSide = 40;
constexpr int ringStroke = 4;
constexpr int spinStepMs = 50;
// Widths a layout asks about between two changes of the content are few.
constexpr qsizetype maxMeasures = 16;

// share: none turns without a value, phase picks the turn.
QImage ringImage(std::optional<double> share, int phase)
{
    QImage image(ringSide, ringSide, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(appTheme().colors.primary, ringStroke);
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    const QRectF box(ringStroke / 2.0, ringStroke / 2.0, ringSide - ringStroke, ringSide - ringStroke);
    if (share) painter.drawArc(box, 90 * 16, -int(std::lround(*share * 360 * 16)));
    else painter.drawArc(box, (90 - phase * 30) * 16, -90 * 16);
    return image;
}

QImage nothing()
{
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

bool looksLikeHtml(const QString &text)
{
    if (text.isEmpty()) return false;
    const auto expression = remotePattern(QStringLiteral("html_check_regex"), QStringLiteral("</(\"[^\"]*\"|'[^']*'|[^'\">])*>"));
    return expression && expression->match(text).hasMatch();
}

QMap<QString, QString> HtmlContent::defaultStyles()
{
    const QString primary = appTheme().colors.primary.name();
    // Rich text knows no "display" and no child selectors: sanitizeHtml applies
    // ".d-none", ".row>*" and the ".alert" boxes, so their entries here only name them.
    return {
        {QStringLiteral("body"), QStringLiteral("line-height: 138%; color: #000000; margin: 0px;")},
        {QStringLiteral("a"), QStringLiteral("color: %1;").arg(primary)},
        {QStringLiteral("ul, ol"), QStringLiteral("margin-left: 0px; -qt-list-indent: 1;")},
        {QStringLiteral("li"), QStringLiteral("margin-top: 0px; margin-left: 0px; margin-right: 0px; margin-bottom: 5px;")},
        {QStringLiteral(".d-none"), QStringLiteral("display: none;")},
        {QStringLiteral(".row>*"), QStringLiteral("padding-bottom: 30px;")},
        {QStringLiteral(".h1, h1"), QStringLiteral("font-size: 1.375em;")},
        {QStringLiteral(".h2, h2"), QStringLiteral("font-size: 1.325em;")},
        {QStringLiteral(".h3, h3"), QStringLiteral("font-size: 1.3em;")},
        {QStringLiteral(".h4, h4"), QStringLiteral("font-size: 1.275em;")},
        {QStringLiteral(".h5, h5"), QStringLiteral("font-size: 1.25em;")},
        {QStringLiteral(".h6, h6"), QStringLiteral("font-size: 1em;")},
        {QStringLiteral(".text-align-center"), QStringLiteral("text-align: center;")},
        {QStringLiteral(".text-align-right"), QStringLiteral("text-align: right;")},
        {QStringLiteral(".text-align-left"), QStringLiteral("text-align: left;")},
        {QStringLiteral(".alert"), QStringLiteral("margin-bottom: 16px;")},
        {QStringLiteral(".text-primary"), QStringLiteral("color: %1;").arg(primary)},
        {QStringLiteral(".text-success"), QStringLiteral("color: #198754;")},
        {QStringLiteral(".text-info"), QStringLiteral("color: #0DCAF0;")},
        {QStringLiteral(".text-warning"), QStringLiteral("color: #FFC107;")},
        {QStringLiteral(".text-danger"), QStringLiteral("color: #DC3545;")},
    };
}

QString HtmlContent::styleSheetOf(const QMap<QString, QString> &styles, int basePixelSize)
{
    QString css;
    // Rich text knows no "em": sizes are counted from the body's pixel size.
    static const QRegularExpression bodySize(QStringLiteral("font-size\\s*:\\s*(\\d+(?:\\.\\d+)?)px"));
    const QRegularExpressionMatch bodyPixels = bodySize.match(styles.value(QStringLiteral("body")));
    const double base = bodyPixels.hasMatch() ? bodyPixels.captured(1).toDouble() : basePixelSize;
    static const QRegularExpression emSize(QStringLiteral("font-size\\s*:\\s*(\\d+(?:\\.\\d+)?)em"));
    // Rich text does not pass a line height down from the body to its blocks.
    static const QRegularExpression lineHeight(QStringLiteral("line-height\\s*:[^;]*;?"));
    const QRegularExpressionMatch bodyLineHeight = lineHeight.match(styles.value(QStringLiteral("body")));
    if (bodyLineHeight.hasMatch())
        css += QStringLiteral("p, div, li, dt, dd, blockquote, pre, td, th, h1, h2, h3, h4, h5, h6 { ") + bodyLineHeight.captured(0)
               + QStringLiteral(" }\n");
    for (auto it = styles.constBegin(); it != styles.constEnd(); ++it) {
        QString declarations = it.value();
        for (QRegularExpressionMatch em = emSize.match(declarations); em.hasMatch(); em = emSize.match(declarations)) {
            const int pixels = int(std::lround(em.captured(1).toDouble() * base));
            declarations.replace(em.capturedStart(), em.capturedLength(), QStringLiteral("font-size: %1px").arg(pixels));
        }
        css += it.key() + QStringLiteral(" { ") + declarations + QStringLiteral(" }\n");
    }
    return css;
}

HtmlContent::HtmlContent(const QString &html, const QMap<QString, QString> &styles, bool shrinkWrap, QWidget *parent)
    : QTextBrowser(parent), m_html(html), m_shrinkWrap(shrinkWrap), m_spinner(new QTimer(this))
{
    m_styles = defaultStyles();
    for (auto it = styles.constBegin(); it != styles.constEnd(); ++it) m_styles.insert(it.key(), it.value());

    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard | Qt::TextSelectableByMouse);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
    document()->setDocumentMargin(0);
    // List indents are counted in this unit: one level is the style map's 15 px.
    document()->setIndentWidth(15);
    setSizePolicy(shrinkWrap ? QSizePolicy::Maximum : QSizePolicy::Expanding, QSizePolicy::Preferred);

    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl &link) { detach(launchLink(link.toString(QUrl::FullyEncoded))); });
    connect(&ImageLoader::instance(), &ImageLoader::changed, this, &HtmlContent::imageChanged);
    connect(&ViewVisibility::instance(), &ViewVisibility::sightChanged, this, &HtmlContent::followSight);
    // An animation step, not a rule of the app: it keeps its pace under a time scale.
    m_spinner->setInterval(spinStepMs);
    connect(m_spinner, &QTimer::timeout, this, [this] {
        m_spinPhase = (m_spinPhase + 1) % 12;
        showImageStates();
    });
    // Only a real change: an unchanged size asking for layout again starts a loop with the parent's layout.
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, [this](const QSizeF &size) {
        if (size == m_shownSize) return;
        m_shownSize = size;
        updateGeometry();
    });

    m_content = sanitizeHtml(html);
    for (const QUrl &image : m_content.images) ImageLoader::instance().request(image);
    render();
}

int HtmlContent::basePixelSize() const
{
    const QFont base = font();
    return base.pixelSize() > 0 ? base.pixelSize() : int(std::lround(base.pointSizeF() * logicalDpiY() / 72.0));
}

void HtmlContent::changeEvent(QEvent *event)
{
    QTextBrowser::changeEvent(event);
    if (event->type() == QEvent::FontChange) render();
}

void HtmlContent::render()
{
    document()->setDefaultStyleSheet(styleSheetOf(m_styles, basePixelSize()));
    showImageStates();
    QString rendered = m_content.html;
    // A failed image leaves no trace, not even a broken-image mark.
    for (int i = 0; i < m_content.images.size(); ++i) {
        if (ImageLoader::instance().state(m_content.images.at(i)).status != ImageLoader::Status::failed) continue;
        const QRegularExpression tag(
            QStringLiteral("<img src=\"%1\"[^>]*>").arg(QRegularExpression::escape(imageResourceName(i).toString())));
        rendered.remove(tag);
    }
    // The style map's "body" rule needs a body to match.
    setHtml(QStringLiteral("<html><body>") + rendered + QStringLiteral("</body></html>"));
    forgetMeasures();
    updateGeometry();
}

QImage HtmlContent::imageFor(int index) const
{
    const ImageLoader::State state = ImageLoader::instance().state(m_content.images.at(index));
    switch (state.status) {
    case ImageLoader::Status::loaded: return state.image;
    case ImageLoader::Status::loading: {
        // A share only when the size is known and not passed.
        std::optional<double> share;
        if (state.total && state.received <= *state.total) share = double(state.received) / double(*state.total);
        return ringImage(share, m_spinPhase);
    }
    default: return nothing();
    }
}

void HtmlContent::showImageStates()
{
    bool turning = false;
    for (int i = 0; i < m_content.images.size(); ++i) {
        document()->addResource(QTextDocument::ImageResource, imageResourceName(i), imageFor(i));
        const ImageLoader::State state = ImageLoader::instance().state(m_content.images.at(i));
        turning = turning || (state.status == ImageLoader::Status::loading && !state.total);
    }
    m_turning = turning;
    followSight();
    document()->markContentsDirty(0, document()->characterCount());
    forgetMeasures();
    viewport()->update();
}

void HtmlContent::followSight()
{
    const bool turn = m_turning && inSight(this);
    if (turn && !m_spinner->isActive()) m_spinner->start();
    if (!turn) m_spinner->stop();
}

void HtmlContent::showEvent(QShowEvent *event)
{
    QTextBrowser::showEvent(event);
    followSight();
}

void HtmlContent::hideEvent(QHideEvent *event)
{
    QTextBrowser::hideEvent(event);
    followSight();
}

void HtmlContent::forgetMeasures()
{
    m_heights.clear();
    delete m_measured;
    m_measured = nullptr;
}

void HtmlContent::imageChanged(const QUrl &url)
{
    if (!m_content.images.contains(url)) return;
    if (ImageLoader::instance().state(url).status == ImageLoader::Status::failed) return render();
    showImageStates();
}

QVariant HtmlContent::loadResource(int type, const QUrl &name)
{
    // Only the images of this view; never a local file or anything else.
    if (type != QTextDocument::ImageResource || name.scheme() != QLatin1String("zatra-image")) return {};
    bool ok = false;
    const int index = name.path().toInt(&ok);
    if (!ok || index < 0 || index >= m_content.images.size()) return {};
    return imageFor(index);
}

int HtmlContent::heightForWidth(int width) const
{
    if (const auto known = m_heights.constFind(width); known != m_heights.constEnd()) return *known;
    // Another width is measured on a copy: laying out the shown text again would
    // tell the layout its size changed, which asks for this measure again.
    QTextDocument *doc = document();
    if (doc->textWidth() != width) {
        // A child of the shown text, so images resolve through it and never from a file.
        if (!m_measured) m_measured = doc->clone(doc);
        doc = m_measured;
        doc->setTextWidth(width);
    }
    const int height = int(std::ceil(doc->size().height()));
    if (m_heights.size() >= maxMeasures) m_heights.clear();
    m_heights.insert(width, height);
    return height;
}

QSize HtmlContent::sizeHint() const
{
    QTextDocument *doc = document();
    const int wanted = m_shrinkWrap ? int(std::ceil(doc->idealWidth())) : qMax(width(), 100);
    return {wanted, heightForWidth(wanted)};
}

QSize HtmlContent::minimumSizeHint() const { return {0, m_shrinkWrap ? sizeHint().height() : heightForWidth(qMax(width(), 1))}; }

void HtmlContent::resizeEvent(QResizeEvent *event)
{
    QTextBrowser::resizeEvent(event);
    // The hints depend on the width alone.
    if (event->size().width() != event->oldSize().width()) updateGeometry();
}

} // namespace zatra
