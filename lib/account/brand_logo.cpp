/*
 * Creates a label at once and fills it later: a detached coroutine resolves the asset path, loads
 * the image and hands it over if the label still exists. Image and layout may arrive in either
 * order, because both setImage and a resize lead to fit. A path that gives no image leaves the
 * label blank.
 */
#include "account/brand_logo.h"

#include "core/app/async.h"
#include "ui/alias_assets.h"

#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QResizeEvent>

namespace zatra {
namespace {

const QString logoTemplate = QStringLiteral("assets/images/alias/{{source}}/logo{{lang}}.png");

// Scales its image to the width its layout gives it, never asking for more:
// a pixmap sized before the layout ran would widen the page.
class BrandLogoLabel : public QLabel {
public:
    BrandLogoLabel()
    {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setAlignment(Qt::AlignCenter);
    }

    void setImage(QImage image)
    {
        m_image = std::move(image);
        fit();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        if (event->size() != event->oldSize()) fit();
    }

private:
    void fit()
    {
        // An image that comes before the layout is only stored; the resize that gives the label
        // its area draws it.
        if (m_image.isNull() || contentsRect().isEmpty()) return;
        const qreal ratio = devicePixelRatioF();
        // Scaled in device pixels: an area of 200 by 40 at ratio 2 gives a box of 400 by 80, which
        // the pixmap's own ratio shows as 200 by 40 again.
        QPixmap pixmap = QPixmap::fromImage(m_image.scaled(contentsRect().size() * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        pixmap.setDevicePixelRatio(ratio);
        setPixmap(pixmap);
    }

    // The unscaled image, so repeated resizes don't add up their losses.
    QImage m_image;
};

QCoro::Task<> showLogo(QPointer<BrandLogoLabel> label)
{
    const QString path = co_await resolveAliasAsset(logoTemplate);
    if (!label) co_return;
    const std::optional<QImage> image = loadAssetImage(path);
    if (!image || image->isNull()) co_return;
    label->setImage(*image);
}

} // namespace

QLabel *brandLogo(int height)
{
    auto *label = new BrandLogoLabel;
    label->setObjectName(QStringLiteral("brandLogo"));
    label->setFixedHeight(height);
    detach(showLogo(label));
    return label;
}

} // namespace zatra
