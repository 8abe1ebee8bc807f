#include "ui/kit_seam.h"

namespace zatra {
namespace {

KitSeam *&installedSeam()
{
    static KitSeam *seam = nullptr;
    return seam;
}

} // namespace

KitSeam &kitSeam()
{
    static NoKitSeam none;
    KitSeam *seam = installedSeam();
    return seam ? *seam : none;
}

void setKitSeam(KitSeam *seam) { installedSeam() = seam; }

} // namespace zatra
