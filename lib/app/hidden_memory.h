#pragma once

#include <cstddef>

namespace zatra {

// Once the window cannot be seen: gives back what only the picture needs
// (Qt's pixmap cache) and the heap's free pages to the system. Everything is
// made again where it is drawn next, so showing the window needs no step of
// its own. Main thread.
void releaseHiddenMemory();

// After a while hidden: lets go of the pages of read-only file mappings
// (code, fonts, data tables) that no write ever copied. They stay in the
// system's page cache, so what runs next maps them again without reading
// the disk. Returns the kB let go; 0 where the system cannot tell.
std::size_t releaseHiddenCodePages();

} // namespace zatra
