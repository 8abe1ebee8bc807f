#pragma once

namespace engine {

// Start-up measurements: when ZATRA_ENGINE_MARK_FD names a descriptor (3 or
// above), each moment of the start writes its name and a newline there, so a
// benchmark outside can take the time. Each name is written once, the first
// time its moment comes. Costs one check when the variable is not set.
void markStartMoment(const char *name);

} // namespace engine
