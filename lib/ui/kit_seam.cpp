#include "ui/kit_seam.h"

namespace zatra {
namespace {

// Constant-initialised: set before any other static is built, never torn down.
KitSeam *installed = nullptr;

} // namespace

KitSeam &kitSeam()
{
    static NoKitSeam none;
    return installed ? *installed : none;
}

void setKitSeam(KitSeam *seam) { installed = seam; }

} // namespace zatra
