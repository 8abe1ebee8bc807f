#pragma once

#include <QList>
#include <QString>
#include <QUrl>

namespace zatra {

// Server HTML rewritten for the rich-text renderer: only elements and
// attributes it renders, no scripts, event attributes or inline styles, and
// the style-map rules rich text cannot express applied here: ".d-none"
// elements dropped, ".alert" blocks turned into one-cell boxed tables,
// ".row>*" spaced below, ".text-align-*" as alignment. Images keep their
// place as "zatra-image:<index>" sources, indexing images.
struct SanitizedHtml {
    QString html;
    QList<QUrl> images;
};

SanitizedHtml sanitizeHtml(const QString &html);

// The resource name of image index in the rewritten HTML.
QUrl imageResourceName(int index);

} // namespace zatra
