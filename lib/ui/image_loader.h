#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace zatra {

// The one network image loader of the app: http and https only, one request
// per address at a time, a size cap on the download and on the decoded
// image, and a memory cache of what loaded. Main thread.
class ImageLoader : public QObject {
    Q_OBJECT
public:
    enum class Status { none, loading, loaded, failed };
    struct State {
        Status status = Status::none;
        qint64 received = 0;
        // None while the server has not reported a size.
        std::optional<qint64> total;
        QImage image;
    };

    static inline constexpr qint64 maxBytes = 8 * 1024 * 1024;
    static inline constexpr int maxSide = 4096;

    static ImageLoader &instance();

    // Starts loading unless the image is cached or on its way; a failed one is tried again.
    void request(const QUrl &url);
    State state(const QUrl &url) const;

Q_SIGNALS:
    // Progress, arrival or failure of url.
    void changed(const QUrl &url);

private:
    explicit ImageLoader(QObject *parent = nullptr);
    void onProgress(const QUrl &url, qint64 received, qint64 total);
    void onFinished(QNetworkReply *reply, const QUrl &url);
    void fail(const QUrl &url);

    QNetworkAccessManager *m_network;
    QCache<QUrl, QImage> m_images;
    QHash<QUrl, State> m_loading;
    QSet<QUrl> m_failed;
};

} // namespace zatra
