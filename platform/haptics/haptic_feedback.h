#pragma once

namespace platform {

// A medium-strength haptic impact, as after a tap that changed something.
// This machine has no haptic engine, so it does nothing; any thread.
void mediumImpact();

} // namespace platform
