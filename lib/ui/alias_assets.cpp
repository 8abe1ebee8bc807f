/*
 * Finds the image file for a brand and language by filling a path template and probing candidates
 * from the most specific to the most general. Hits are kept in the shared assetCache, which
 * brandAssetPath reads synchronously and resolveAliasAsset fills. Asset paths become file paths
 * through assetFilePath, which keeps them inside the bundle's assets folder. The pixmap helpers
 * then scale an image to its slot and keep the result in QPixmapCache.
 */
#include "ui/alias_assets.h"

#include "base/bundle.h"
#include "core/app/app_context.h"
#include "core/app/async.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QPixmapCache>
#include <QRegularExpression>

namespace zatra {
namespace {

const QString sourcePlaceholder = QStringLiteral("{{source}}");
const QString langPlaceholder = QStringLiteral("{{lang}}");
const QString defaultAlias = QStringLiteral("zatra");

// A slash or a dot fails the pattern, so a word can't add folders to a path. The empty word
// passes.
bool safeWord(const QString &word)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]*$"));
    return pattern.match(word).hasMatch();
}

QString fill(QString templateText, const QString &source, const QString &lang)
{
    return templateText.replace(sourcePlaceholder, source).replace(langPlaceholder, lang);
}

// The key is the template filled with the whole source word, even one that holds "|". A template
// without placeholders therefore has a single key for all brands and languages.
QString cacheKey(const QString &templateText, const QString &source, const QString &language)
{
    return fill(templateText, source, QStringLiteral("_") + language);
}

// Every candidate in search order; a candidate built from a word that is not
// safe is left out.
QStringList candidates(const QString &templateText, const QString &source, const QString &language)
{
    // An unsuitable language empties the whole list, even for a template that doesn't use it, and
    // the caller ends with the fallback.
    if (!safeWord(language)) return {};
    const bool hasSource = templateText.contains(sourcePlaceholder);
    const bool hasLang = templateText.contains(langPlaceholder);
    const QString suffix = QStringLiteral("_") + language;
    const bool sourceSafe = !hasSource || safeWord(source);
    QStringList out;
    if (sourceSafe) {
        // With source "zatra" and language "en", "assets/images/{{source}}/logo{{lang}}.png" gives
        // "assets/images/zatra/logo_en.png", then "assets/images/zatra/logo.png".
        out.append(fill(templateText, source, suffix));
        if (hasLang) out.append(fill(templateText, source, QString()));
    }
    if (hasSource) {
        if (sourceSafe) {
            out.append(QStringLiteral("assets/images/alias/") + source + QStringLiteral("/icon.png"));
            out.append(QStringLiteral("assets/images/alias/") + source + QStringLiteral(".png"));
        }
        // A source such as "a|b" fails safeWord as a whole because of the bar, but its parts are
        // tried one by one here, with the default alias last unless the source already names it.
        QStringList aliases;
        for (const QString &part : source.split(QLatin1Char('|')))
            if (!aliases.contains(part)) aliases.append(part);
        if (!aliases.contains(defaultAlias)) aliases.append(defaultAlias);
        // The whole word was tried above, so it isn't probed again; for the source "zatra" this
        // leaves no aliases.
        aliases.removeAll(source);
        for (const QString &alias : aliases) {
            if (!safeWord(alias)) continue;
            out.append(fill(templateText, alias, suffix));
            if (hasLang) out.append(fill(templateText, alias, QString()));
            out.append(QStringLiteral("assets/images/alias/") + alias + QStringLiteral("/icon.png"));
            out.append(QStringLiteral("assets/images/alias/") + alias + QStringLiteral(".png"));
        }
    }
    const QString name = templateText.section(QLatin1Char('/'), -1);
    // Without the brand's folder the source word never reaches the path.
    if (!name.contains(sourcePlaceholder) || sourceSafe) {
        // Uses only the template's last segment: "logo{{lang}}.png" in "en" is looked for as
        // "assets/images/logo_en.png".
        out.append(QStringLiteral("assets/images/") + fill(name, source, suffix));
        if (hasLang) out.append(QStringLiteral("assets/images/") + fill(name, source, QString()));
    }
    return out;
}

bool assetLoads(const QString &assetPath)
{
    const auto file = assetFilePath(assetPath);
    // Checks only that a reader recognises the file, without decoding it, so a damaged image can
    // pass here and still fail to load later.
    return file && QImageReader(*file).canRead();
}

} // namespace

std::optional<QString> assetFilePath(const QString &assetPath)
{
    const QString root = QDir::cleanPath(platform::bundleResourcesPath() + QStringLiteral("/assets"));
    const QString file = QDir::cleanPath(platform::bundleResourcesPath() + QLatin1Char('/') + assetPath);
    // Compared after cleanPath has resolved "..", so "assets/../x" gives none. The added slash
    // keeps out a sibling folder whose name merely begins with "assets". Whether the file exists
    // isn't checked.
    if (!file.startsWith(root + QLatin1Char('/'))) return std::nullopt;
    return file;
}

std::optional<QImage> loadAssetImage(const QString &assetPath)
{
    const std::optional<QString> file = assetFilePath(assetPath);
    if (!file) return std::nullopt;
    QImage image;
    if (!QImageReader(*file).read(&image)) return std::nullopt;
    return image;
}

QCoro::Task<QString> resolveAliasAsset(QString templateText, std::optional<QString> source, std::optional<QString> language)
{
    const QString sourceWord = source.value_or(appContext().sourceWord);
    const QString lang = language.value_or(appConfig().languageCode);
    const QString key = cacheKey(templateText, sourceWord, lang);
    if (const auto cached = appConfig().assetCache.constFind(key); cached != appConfig().assetCache.constEnd()) co_return *cached;
    for (const QString &candidate : candidates(templateText, sourceWord, lang)) {
        if (!assetLoads(candidate)) continue;
        // Only hits are stored. A miss returns the fallback uncached, so the next call probes the
        // disk again and can find a file added since.
        appConfig().assetCache.insert(key, candidate);
        co_return candidate;
    }
    co_return fallbackAssetPath;
}

// The first call for a key returns the fallback and starts the search; a later call gets the path
// once it is cached. While nothing is found, each call searches again.
QString brandAssetPath(const QString &templateText)
{
    const QString key = cacheKey(templateText, appContext().sourceWord, appConfig().languageCode);
    if (const auto cached = appConfig().assetCache.constFind(key); cached != appConfig().assetCache.constEnd()) return *cached;
    detach(resolveAliasAsset(templateText, appContext().sourceWord, appConfig().languageCode));
    return fallbackAssetPath;
}

QPixmap pixmapForSlot(const QPixmap &image, const QSize &slot, qreal ratio)
{
    if (image.isNull()) return image;
    // The slot is in logical pixels. A 100x50 image for a 24x24 slot at ratio 2 is fitted into
    // 48x48, giving 48x24, and is drawn as 24x12.
    QPixmap scaled = image.scaled(slot * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    return scaled;
}

QPixmap cachedAssetPixmap(const QString &assetPath, const QSize &slot, qreal ratio)
{
    const std::optional<QString> file = assetFilePath(assetPath);
    if (!file) return {};
    // Size and ratio belong to the key, because the cached pixmap is already scaled; without them
    // a small copy could be returned for a large slot.
    const QString key = QStringLiteral("asset:%1:%2x%3@%4").arg(*file).arg(slot.width()).arg(slot.height()).arg(ratio);
    QPixmap made;
    if (QPixmapCache::find(key, &made)) return made;
    made = pixmapForSlot(QPixmap(*file), slot, ratio);
    // A null pixmap isn't cached, so an unreadable file is tried again on the next call.
    if (!made.isNull()) QPixmapCache::insert(key, made);
    return made;
}

} // namespace zatra
