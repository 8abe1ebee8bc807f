#include "shell/shell_seam.h"

namespace zatra {
namespace {

// Constant-initialised: set before any other static is built, never torn down.
ShellSeam *installed = nullptr;

} // namespace

ShellSeam &shellSeam()
{
    static NoShellSeam none;
    return installed ? *installed : none;
}

void setShellSeam(ShellSeam *seam) { installed = seam; }

} // namespace zatra
