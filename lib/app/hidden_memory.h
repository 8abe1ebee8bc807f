#pragma once

namespace zatra {

// Once the window cannot be seen: gives back what only the picture needs
// (Qt's pixmap cache) and the heap's free pages to the system. Everything is
// made again where it is drawn next, so showing the window needs no step of
// its own. Main thread.
void releaseHiddenMemory();

} // namespace zatra
