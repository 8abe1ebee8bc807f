#include "haptics/haptic_feedback.h"

namespace platform {

// No haptic engine on this platform: the request has nowhere to go.
void mediumImpact() {}

} // namespace platform
