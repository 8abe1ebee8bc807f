#include "app/warm_up.h"

#include "app/loading_screen.h"
#include "core/api/trust_store.h"
#include "ui/icon_catalog.h"
#include "ui/ui_constants.h"

#include <QImageReader>
#include <QSslSocket>
#include <QThreadPool>

namespace zatra {

void startWarmUp()
{
    // The global pool waits for its tasks when the application ends.
    QThreadPool::globalInstance()->start([] {
        QSslSocket::supportsSsl();
        legacyRootCertificates();
        QImageReader::supportedImageFormats();
    });
    // At once, on the main thread: the font list, the icon font and the
    // loading screen's images, which the app's first frame draws. The display
    // server is still drawing the window's first frame meanwhile, and start-up's
    // first round trip to it (the clipboard) would only wait for that; the
    // keyring's first answer comes from its own thread.
    IconCatalog::pixmap(icon_codes::back, 24, Qt::black);
    LoadingScreen::prefetchImages();
}

} // namespace zatra
