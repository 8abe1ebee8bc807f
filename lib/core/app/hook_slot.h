#pragma once

#include <QList>

namespace zatra {

// One member of a hooks struct, as its slots() table lists it: an empty slot
// fails silently, so the app checks every table after filling them.
struct HookSlot {
    const char *name;
    bool filled;
};

using HookSlots = QList<HookSlot>;

} // namespace zatra
