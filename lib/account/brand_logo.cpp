#include "account/brand_logo.h"

#include "core/app/async.h"
#include "ui/alias_assets.h"

#include <QLabel>
#include <QPixmap>
#include <QPointer>

namespace zatra {
namespace {

const QString logoTemplate = QStringLiteral("assets/images/alias/{{source}}/logo{{lang}}.png");

QCoro::Task<> showLogo(QPointer<QLabel> label, int height)
{
    const QString path = co_await resolveAliasAsset(logoTemplate);
    if (!label) co_return;
    const std::optional<QImage> image = loadAssetImage(path);
    if (!image || image->isNull()) co_return;
    const QSize box(label->width() > 0 ? label->width() : height * 4, height);
    label->setPixmap(QPixmap::fromImage(image->scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

} // namespace

QLabel *brandLogo(int height)
{
    auto *label = new QLabel;
    label->setObjectName(QStringLiteral("brandLogo"));
    label->setFixedHeight(height);
    label->setAlignment(Qt::AlignCenter);
    detach(showLogo(label, height));
    return label;
}

} // namespace zatra
