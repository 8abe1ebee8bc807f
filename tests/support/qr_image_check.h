#pragma once

#include <QImage>
#include <QRectF>
#include <QString>

namespace zatra::test {

// Points the XDG Downloads folder at a folder below $HOME (the user-dirs.dirs
// form, relative to $HOME); false when the file cannot be written.
bool useDownloads(const QString &homeRelative);

// Whether the code drawn in area (a part of image, in logical pixels at the
// image's scale) has libqrencode's modules for text: the dark modules' bounds
// are the code, sampled at each module's centre.
bool showsCodeOf(const QImage &image, const QRectF &area, const QString &text);

} // namespace zatra::test
