/*
 * Loads images from the web and keeps the decoded ones in a bounded cache. request() puts an
 * address into m_loading, and the finished reply moves it to m_images or m_failed. changed()
 * carries only the address, so listeners read state() for the rest. An image the cache has evicted
 * counts as not loaded until it is requested again.
 */
#include "ui/image_loader.h"

#include <QBuffer>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace zatra {
namespace {

constexpr int transferTimeoutMs = 30000;
// Decoded images kept, counted in kilobytes.
constexpr int cacheKilobytes = 64 * 1024;

bool webAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QImage decode(const QByteArray &data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Read from the header, before any pixels are unpacked. A format that cannot tell its size in
    // advance is refused as well.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > ImageLoader::maxSide || size.height() > ImageLoader::maxSide) return {};
    return reader.read();
}

} // namespace

ImageLoader &ImageLoader::instance()
{
    static ImageLoader *loader = new ImageLoader;
    return *loader;
}

ImageLoader::ImageLoader(QObject *parent) : QObject(parent), m_network(new QNetworkAccessManager(this))
{
    m_images.setMaxCost(cacheKilobytes);
}

ImageLoader::State ImageLoader::state(const QUrl &url) const
{
    if (const QImage *image = m_images.object(url)) return State{Status::loaded, 0, std::nullopt, *image};
    if (const auto loading = m_loading.constFind(url); loading != m_loading.constEnd()) return *loading;
    if (m_failed.contains(url)) return State{Status::failed};
    return {};
}

void ImageLoader::request(const QUrl &url)
{
    if (m_images.contains(url) || m_loading.contains(url)) return;
    m_failed.remove(url);
    if (!webAddress(url)) {
        // No signal is sent on this path, so a caller has to read state() after request().
        m_failed.insert(url);
        return;
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(transferTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    QNetworkReply *reply = m_network->get(request);
    m_loading.insert(url, State{Status::loading});
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply, url](qint64 received, qint64 total) {
        if (received > maxBytes || total > maxBytes) {
            // Aborting makes the reply finish with an error, so onFinished() records the failure.
            reply->abort();
            return;
        }
        onProgress(url, received, total);
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, url] { onFinished(reply, url); });
}

void ImageLoader::onProgress(const QUrl &url, qint64 received, qint64 total)
{
    auto loading = m_loading.find(url);
    if (loading == m_loading.end()) return;
    loading->received = received;
    // The server may report no size, which arrives as -1.
    loading->total = total > 0 ? std::optional<qint64>(total) : std::nullopt;
    Q_EMIT changed(url);
}

void ImageLoader::onFinished(QNetworkReply *reply, const QUrl &url)
{
    // Deferred because this runs inside the reply's own signal.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) return fail(url);
    const QByteArray data = reply->readAll();
    if (data.size() > maxBytes) return fail(url);
    QImage image = decode(data);
    if (image.isNull()) return fail(url);
    m_loading.remove(url);
    // In kilobytes, at least 1 so that small images count. A 4096 by 4096 image at 4 bytes a pixel
    // costs 65536, exactly the whole cache; QCache deletes anything larger on insertion.
    const int cost = int(qMax<qsizetype>(1, image.sizeInBytes() / 1024));
    m_images.insert(url, new QImage(std::move(image)), cost);
    Q_EMIT changed(url);
}

void ImageLoader::fail(const QUrl &url)
{
    m_loading.remove(url);
    m_failed.insert(url);
    Q_EMIT changed(url);
}

} // namespace zatra
