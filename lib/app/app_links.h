#pragma once

namespace zatra {

// Subscribes to app links and records the launch link; started when the app root starts.
void setUpAppLinks();

} // namespace zatra
