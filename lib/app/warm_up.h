#pragma once

namespace zatra {

// Loads on a worker thread, while start-up runs on the main one, what the
// first screens would otherwise wait for: the TLS library, the icon font and
// the image formats. Nothing of it is needed: each is loaded where it is used
// all the same, just sooner for this. Returns at once.
void startWarmUp();

} // namespace zatra
