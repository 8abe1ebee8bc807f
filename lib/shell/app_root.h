#pragma once

namespace zatra {

// Makes the app's root view and hands it to the engine.
void runAppRoot();

} // namespace zatra
