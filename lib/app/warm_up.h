#pragma once

namespace zatra {

// Loads ahead, while start-up runs, what the launch would otherwise wait
// for: on a worker thread the TLS library, the legacy root certificate and
// the image formats; on the main thread, before start-up's body, the icon
// font and the loading screen's images, which the app's first frame draws,
// while the display server still draws the window's first frame. (With the
// font on a worker the main thread waited longer for it than loading it
// itself takes.) Nothing of it is needed: each is loaded where it is used all the
// same, just sooner for this. Returns once the main thread's part is done.
void startWarmUp();

} // namespace zatra
