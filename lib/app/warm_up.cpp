#include "app/warm_up.h"

#include "app/loading_screen.h"
#include "core/api/trust_store.h"
#include "ui/icon_catalog.h"
#include "ui/ui_constants.h"

#include <QImageReader>
#include <QSslSocket>
#include <QThreadPool>
#include <QTimer>

namespace zatra {

void startWarmUp()
{
    // The global pool waits for its tasks when the application ends.
    QThreadPool::globalInstance()->start([] {
        QSslSocket::supportsSsl();
        legacyRootCertificates();
        QImageReader::supportedImageFormats();
    });
    // On the main thread once start-up waits for the keyring's first answer:
    // the font list, the icon font and the loading screen's images, which
    // the first frame draws next.
    QTimer::singleShot(0, [] {
        IconCatalog::pixmap(icon_codes::back, 24, Qt::black);
        LoadingScreen::prefetchImages();
    });
}

} // namespace zatra
