#include "app/loading_screen.h"

#include "app/app_constants.h"
#include "app/launch_sequence.h"
#include "core/app/app_log.h"
#include "core/app/async.h"
#include "ui/alias_assets.h"
#include "ui/app_theme.h"
#include "ui/rounded_progress_bar.h"

#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace zatra {
namespace {

constexpr int sideMargin = 50;
constexpr int logoHeight = 153;
constexpr int barHeight = 18;
constexpr int barRadius = 10;
constexpr int pictureHeight = 220;
const QString loadingPicture = QStringLiteral("assets/images/loading.png");

QCoro::Task<> resolveLogoFor(QPointer<LoadingScreen> page, std::function<void(LoadingScreen *, QString)> done)
{
    const QString path = co_await resolveAliasAsset(aboutLogoTemplate);
    if (page) done(page, path);
}

QPixmap fitted(const QPixmap &image, const QSize &box)
{
    if (image.isNull()) return image;
    return image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// Decoded ahead by prefetchImages, each taken once by the screen that shows
// it. Never destroyed: no pixmap may outlive the application object.
QHash<QString, QPixmap> &prefetched()
{
    static auto *images = new QHash<QString, QPixmap>;
    return *images;
}

QPixmap assetPixmap(const QString &assetPath)
{
    const QString file = assetFilePath(assetPath).value_or(QString());
    if (const QPixmap ahead = prefetched().take(file); !ahead.isNull()) return ahead;
    return QPixmap(file);
}

QCoro::Task<> prefetch()
{
    const QString logo = co_await resolveAliasAsset(aboutLogoTemplate);
    for (const QString &assetPath : {logo, loadingPicture}) {
        const QString file = assetFilePath(assetPath).value_or(QString());
        if (!file.isEmpty() && !prefetched().contains(file)) prefetched().insert(file, QPixmap(file));
    }
}

} // namespace

// The bar has no title (the logo is the page's) but keeps the host buttons,
// so a launch that cannot reach the service can be reset here.
LoadingScreen::LoadingScreen(QWidget *parent) : LoadingScreen(new QWidget, parent) {}

LoadingScreen::LoadingScreen(QWidget *body, QWidget *parent)
    : PageScaffold(body, ScaffoldOptions{.title = QString()}, parent), m_logo(new QLabel),
      m_bar(new RoundedProgressBar(nullptr, barHeight, barRadius)), m_error(new QLabel), m_picture(new QLabel)
{
    setObjectName(QStringLiteral("LoadingScreen"));
    appLog(QStringLiteral("App Init"));

    m_logo->setObjectName(QStringLiteral("launchLogo"));
    m_logo->setAlignment(Qt::AlignCenter);
    m_logo->setFixedHeight(logoHeight);
    m_bar->setObjectName(QStringLiteral("launchProgress"));
    m_error->setObjectName(QStringLiteral("launchError"));
    m_error->setFont(appFont(14));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setStyleSheet(QStringLiteral("color: %1;").arg(appTheme().colors.error.name()));
    m_error->hide();
    m_picture->setObjectName(QStringLiteral("launchPicture"));
    m_picture->setAlignment(Qt::AlignCenter);

    // Space around the children: half a gap at each end, a whole one between.
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(sideMargin, 0, sideMargin, sideMargin);
    layout->setSpacing(0);
    layout->addStretch(1);
    layout->addWidget(m_logo);
    layout->addStretch(2);
    layout->addWidget(m_bar);
    layout->addSpacing(12);
    layout->addWidget(m_error);
    layout->addStretch(2);
    layout->addWidget(m_picture);
    layout->addStretch(1);

    m_bar->setText(progressText(0));
    m_run = makeLaunchRun(this);
    resolveLogo();
    rebuildNow();
}

// What it did not take is not kept for anyone else.
LoadingScreen::~LoadingScreen() { prefetched().clear(); }

void LoadingScreen::prefetchImages() { detach(prefetch()); }

QString LoadingScreen::progressText(int progress)
{
    const double share = double(progress) / std::max(progressPoints, progress);
    return QString::number(std::lround(share * 100)) + QLatin1Char('%');
}

void LoadingScreen::advanceProgress()
{
    ++m_progress;
    m_bar->setValue(double(m_progress) / std::max(progressPoints, m_progress));
    m_bar->setText(progressText(m_progress));
}

void LoadingScreen::setErrorText(const QString &text)
{
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
}

QString LoadingScreen::errorText() const { return m_error->text(); }

void LoadingScreen::resolveLogo()
{
    detach(resolveLogoFor(this, [](LoadingScreen *page, QString path) { page->setLogo(path); }));
    // Warms the cache for the pages that show the brand icon next.
    brandAssetPath(brandIconTemplate);
}

void LoadingScreen::setLogo(const QString &assetPath)
{
    m_logoPath = assetPath;
    m_logoImage = assetPixmap(assetPath);
    m_fittedWidth = 0;
    refitImages();
}

void LoadingScreen::refitImages()
{
    // Decoded once, scaled again only when the room changes.
    const int room = std::max(1, width() - 2 * sideMargin);
    if (room == m_fittedWidth) return;
    m_fittedWidth = room;
    if (m_pictureImage.isNull()) m_pictureImage = assetPixmap(loadingPicture);
    if (!m_logoImage.isNull()) m_logo->setPixmap(fitted(m_logoImage, QSize(room, logoHeight)));
    m_picture->setPixmap(fitted(m_pictureImage, QSize(room, pictureHeight)));
}

void LoadingScreen::resizeEvent(QResizeEvent *event)
{
    PageScaffold::resizeEvent(event);
    refitImages();
}

void LoadingScreen::paintEvent(QPaintEvent *event)
{
    PageScaffold::paintEvent(event);
    startLaunchOnce();
}

void LoadingScreen::startLaunchOnce()
{
    if (m_launchAsked) return;
    m_launchAsked = true;
    // After the frame that is being drawn now.
    QTimer::singleShot(0, this, [run = m_run] { detach(startLaunch(run)); });
}

} // namespace zatra
