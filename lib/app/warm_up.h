#pragma once

namespace zatra {

// Loads ahead, while start-up runs, what the launch would otherwise wait
// for: on a worker thread the TLS library, the legacy root certificate and
// the image formats; on the main thread, while it waits for the keyring's
// first answer, the icon font and the loading screen's images, which the
// first frame draws next. (The font on the worker slowed the keyring's first
// job down by more than the font took; the keyring's own library there too.)
// Nothing of it is needed: each is loaded where it is used all the same, just
// sooner for this. Returns at once.
void startWarmUp();

} // namespace zatra
