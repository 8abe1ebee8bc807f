#include "app/hidden_memory.h"

#include <QPixmapCache>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zatra {

void releaseHiddenMemory()
{
    QPixmapCache::clear();
#if defined(__GLIBC__)
    // Freed blocks stay with the process until trimmed, hidden or not.
    malloc_trim(0);
#endif
}

} // namespace zatra
