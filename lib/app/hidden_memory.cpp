#include "app/hidden_memory.h"

#include <QPixmapCache>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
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

#if defined(__linux__)
namespace {

// One mapping of /proc/self/smaps as far as the release needs it.
struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    bool readOnlyFile = false;
    long anonymousKb = -1;
    long rssKb = 0;
};

// A read-only view of a regular file that no write ever copied: dropping its
// pages loses nothing, the next touch maps them again from the page cache.
bool droppable(const Mapping &mapping)
{
    return mapping.readOnlyFile && mapping.anonymousKb == 0 && mapping.rssKb > 0 && mapping.end > mapping.start;
}

void drop(const Mapping &mapping, std::size_t &droppedKb)
{
    if (!droppable(mapping)) return;
    if (madvise(reinterpret_cast<void *>(mapping.start), mapping.end - mapping.start, MADV_DONTNEED) == 0)
        droppedKb += static_cast<std::size_t>(mapping.rssKb);
}

} // namespace
#endif

std::size_t releaseHiddenCodePages()
{
    std::size_t droppedKb = 0;
#if defined(__linux__)
    FILE *smaps = std::fopen("/proc/self/smaps", "re");
    if (!smaps) return 0;
    Mapping mapping;
    char line[4096];
    while (std::fgets(line, sizeof line, smaps)) {
        unsigned long start = 0, end = 0, inode = 0;
        char perms[8] = {};
        int pathAt = 0;
        if (std::sscanf(line, "%lx-%lx %7s %*s %*s %lu %n", &start, &end, perms, &inode, &pathAt) >= 4) {
            drop(mapping, droppedKb);
            const char *path = line + pathAt;
            // Only files: not devices, shared memory or a file since deleted.
            const bool regularFile = inode != 0 && path[0] == '/' && std::strncmp(path, "/dev/", 5) != 0
                                     && std::strncmp(path, "/memfd:", 7) != 0 && std::strncmp(path, "/SYSV", 5) != 0
                                     && !std::strstr(path, "(deleted)");
            mapping = Mapping{start, end, regularFile && perms[1] != 'w', -1, 0};
            continue;
        }
        long kb = 0;
        if (std::sscanf(line, "Rss: %ld kB", &kb) == 1) mapping.rssKb = kb;
        else if (std::sscanf(line, "Anonymous: %ld kB", &kb) == 1) mapping.anonymousKb = kb;
    }
    std::fclose(smaps);
    drop(mapping, droppedKb);
#endif
    return droppedKb;
}

} // namespace zatra
