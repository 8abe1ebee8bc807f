#pragma once

namespace engine {

// Start-up measurements: when ZATRA_ENGINE_MARK_FD names a descriptor (3 or
// above), each moment of the start writes its name and a newline there, so a
// benchmark outside can take the time. Each name is written once, the first
// time its moment comes. Costs one check when the variable is not set.
void markStartMoment(const char *name);

enum class FrameMark {
    // The moment a run ends on: blocks until then.
    waitHere,
    // A moment on the way: a thread waits, so what follows is not held up.
    waitBeside,
};

// A frame's moment, marked once the display server has carried out what the
// app sent before (the frame is then on screen), as the bare window's is.
void markFrameMoment(const char *name, FrameMark how);

} // namespace engine
