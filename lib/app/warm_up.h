#pragma once

namespace zatra {

// Loads on a worker thread, while start-up runs on the main one, what the
// launch would otherwise wait for: the TLS library and the image formats.
// Nothing of it is needed: each is loaded where it is used all the same, just
// sooner for this. (The icon font is not: loading it beside the keyring's
// first job slowed that job down by more than the font took.) Returns at once.
void startWarmUp();

} // namespace zatra
