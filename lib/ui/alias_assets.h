#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace zatra {

inline const QString fallbackAssetPath = QStringLiteral("assets/images/icon.png");
inline const QString brandIconTemplate = QStringLiteral("assets/images/alias/{{source}}/icon.png");
// The brand's flag, shown for a region without a flag of its own.
inline const QString aliasFlagTemplate = QStringLiteral("assets/images/alias/{{source}}/flag.png");

// The image asset of a template ("{{source}}" and "{{lang}}" placeholders)
// for a brand source and a language, searched among the app's assets and kept
// in appConfig().assetCache; the source defaults to appContext().sourceWord, the
// language to appConfig().languageCode. Never fails: without a match it gives
// fallbackAssetPath, uncached. The source comes from outside: it is split at
// "|" into aliases, and a candidate whose alias (or source) holds anything but
// A-Z, a-z, 0-9, "_" and "-" is skipped. Main thread.
QCoro::Task<QString> resolveAliasAsset(QString templateText, std::optional<QString> source = std::nullopt,
                                       std::optional<QString> language = std::nullopt);

// The cached path of the template for the current source and language; else
// starts resolving it and gives fallbackAssetPath for now.
QString brandAssetPath(const QString &templateText);

// The file of an asset path ("assets/…"), only under the bundle's
// Resources/assets; none for a path that leaves it.
std::optional<QString> assetFilePath(const QString &assetPath);
// The image of an asset path; none when it is outside the assets or does not decode.
std::optional<QImage> loadAssetImage(const QString &assetPath);
// The image scaled, keeping its aspect, to fit slot (in device-independent
// pixels) on a screen of the device pixel ratio, marked with that ratio so it
// is drawn at the slot's size, not at ratio times it.
QPixmap pixmapForSlot(const QPixmap &image, const QSize &slot, qreal ratio);
// The asset path's image made for slot at ratio as pixmapForSlot does, decoded
// and scaled once per process and kept in QPixmapCache: every page's bar and
// each new home show the same few images. Null when it does not decode. Main
// thread.
QPixmap cachedAssetPixmap(const QString &assetPath, const QSize &slot, qreal ratio);

} // namespace zatra
