/*
 * Tells image ads from text ads and compares two ads by what they show, leaving regions, targets
 * and timing out.
 */
#include "shell/ad_pick.h"

namespace zatra {

bool Ad::isImage() const { return type == QLatin1String("image") || type == QLatin1String("image_media"); }

bool showsSame(const Ad &a, const Ad &b)
{
    return a.title == b.title && a.type == b.type && a.remoteMedia == b.remoteMedia && a.link == b.link && a.body == b.body
           && a.behaviors == b.behaviors;
}

} // namespace zatra
