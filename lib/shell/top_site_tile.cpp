/*
 * Draws one site of the grid and the logo inside it. TopSiteTile takes its link, title and logo
 * address from a JSON item and opens the link when clicked. SiteLogo keeps no image of its own: it
 * asks the shared image loader for its address, listens for changes, and reads the loader's state
 * again for each paint. The progress ring exists only while that state is loading.
 */
#include "shell/top_site_tile.h"

#include "core/app/async.h"
#include "shell/web_content_keys.h"
#include "ui/image_loader.h"
#include "ui/links.h"
#include "ui/progress_ring.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace zatra {
namespace {

constexpr int padding = 5;
constexpr int titleGap = 10;
constexpr int titleLines = 3;
constexpr int ringDiameter = 28;
// The alpha 0.75 * 255 is 191.25, cut to 191, so the background shows through a little.
const QColor tileColor(0xE6, 0xE5, 0xE0, int(0.75 * 255));

} // namespace

// A field that is missing or not a string reads as empty text, which makes a tile without link,
// title or logo rather than an error.
TopSiteTile::TopSiteTile(const QJsonObject &item, QWidget *parent)
    : QWidget(parent), m_link(item.value(web_content::field::links).toString()), m_title(item.value(web_content::field::title).toString())
{
    setObjectName(QStringLiteral("topSiteTile"));
    setProperty("link", m_link);
    setFixedWidth(tileWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(0);
    const QString logo = item.value(web_content::field::logo).toString();
    // An empty address asks the loader for nothing, but its space is as high as a logo, so titles
    // in a row stay level.
    if (logo.isEmpty()) {
        auto *space = new QWidget;
        space->setFixedHeight(logoHeight);
        column->addWidget(space);
    } else {
        column->addWidget(new SiteLogo(logo));
    }
    column->addSpacing(titleGap);
    auto *title = new QLabel(m_title);
    title->setObjectName(QStringLiteral("topSiteTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    title->setWordWrap(true);
    // Reserves three lines even for a short title, 48 pixels at a line spacing of 16. It is a
    // minimum, so a longer title makes the tile higher.
    title->setMinimumHeight(titleLines * title->fontMetrics().lineSpacing());
    column->addWidget(title);
    if (!m_link.isEmpty()) setCursor(Qt::PointingHandCursor);
}

void TopSiteTile::paintEvent(QPaintEvent *) { QPainter(this).fillRect(rect(), tileColor); }

void TopSiteTile::mouseReleaseEvent(QMouseEvent *event)
{
    // The click counts on release, and only inside the tile, so the user can still cancel by
    // dragging off it.
    if (m_link.isEmpty() || event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    LinkOptions options;
    options.type = web_content::event::topSite;
    options.params = {{web_content::field::title, m_title}};
    detach(openLink(m_link, options));
}

SiteLogo::SiteLogo(const QString &address, QWidget *parent) : QWidget(parent), m_url(address)
{
    setObjectName(QStringLiteral("topSiteLogo"));
    setFixedHeight(TopSiteTile::logoHeight);
    ImageLoader &loader = ImageLoader::instance();
    // The loader reports changes for every address, hence the comparison. Connecting before the
    // request catches a change reported during it, and the follow() below covers an image that is
    // already there.
    connect(&loader, &ImageLoader::changed, this, [this](const QUrl &url) {
        if (url == m_url) follow();
    });
    loader.request(m_url);
    follow();
}

void SiteLogo::follow()
{
    const bool loading = ImageLoader::instance().state(m_url).status == ImageLoader::Status::loading;
    if (loading && !m_ring) {
        m_ring = new ProgressRing(this, 4, ringDiameter);
        // The ring is placed and shown by hand: no resize need follow, and a child added to a
        // visible parent stays hidden until shown.
        centreRing();
        m_ring->show();
    }
    if (!loading && m_ring) {
        delete m_ring;
        m_ring = nullptr;
    }
    update();
}

void SiteLogo::centreRing()
{
    if (m_ring) m_ring->move((width() - ringDiameter) / 2, (height() - ringDiameter) / 2);
}

void SiteLogo::resizeEvent(QResizeEvent *) { centreRing(); }

void SiteLogo::paintEvent(QPaintEvent *)
{
    const ImageLoader::State state = ImageLoader::instance().state(m_url);
    if (state.status != ImageLoader::Status::loaded || state.image.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Fits the whole image without distortion: 200 by 100 in an area of 80 by 80 becomes 80 by 40,
    // drawn 20 pixels down.
    const QSize fitted = state.image.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.drawImage(target, state.image);
}

} // namespace zatra
