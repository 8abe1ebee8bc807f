#pragma once

namespace zatra {

// Fills the start-up hooks with the app's connection and shell services.
void installAppHooks();

} // namespace zatra
