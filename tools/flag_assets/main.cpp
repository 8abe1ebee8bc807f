// zatra-flag-assets SOURCE OUTPUT: writes the flag of every ISO 3166 region
// found in SOURCE (files named <code>.png) to OUTPUT/<code>.png at 60 x 45,
// the code in lower case. Other files of SOURCE (regional or made-up flags)
// are left out. Prints how many flags it wrote.

#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QString>

#include <unicode/uloc.h>

#include <cstdio>

namespace {

constexpr int flagWidth = 60;
constexpr int flagHeight = 45;

QStringList isoRegions()
{
    QStringList codes;
    for (const char *const *code = uloc_getISOCountries(); *code; ++code) codes.append(QString::fromLatin1(*code).toLower());
    return codes;
}

bool writeFlag(const QString &from, const QString &to)
{
    QImage image;
    if (!QImageReader(from).read(&image)) return false;
    const QImage scaled = image.scaled(flagWidth, flagHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return scaled.save(to, "PNG");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: zatra-flag-assets SOURCE OUTPUT\n");
        return 2;
    }
    const QDir source(QString::fromLocal8Bit(argv[1]));
    const QString output = QString::fromLocal8Bit(argv[2]);
    if (!source.exists() || !QDir().mkpath(output)) {
        std::fprintf(stderr, "zatra-flag-assets: cannot read %s or make %s\n", argv[1], argv[2]);
        return 1;
    }
    int written = 0;
    for (const QString &code : isoRegions()) {
        const QString from = source.filePath(code + QStringLiteral(".png"));
        if (!QFile::exists(from)) continue;
        if (!writeFlag(from, output + QLatin1Char('/') + code + QStringLiteral(".png"))) {
            std::fprintf(stderr, "zatra-flag-assets: cannot convert %s\n", qPrintable(from));
            return 1;
        }
        ++written;
    }
    std::printf("%d flags\n", written);
    return 0;
}
