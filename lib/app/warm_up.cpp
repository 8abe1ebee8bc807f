#include "app/warm_up.h"

#include <QImageReader>
#include <QSslSocket>
#include <QThreadPool>

namespace zatra {

void startWarmUp()
{
    // The global pool waits for its tasks when the application ends.
    QThreadPool::globalInstance()->start([] {
        QSslSocket::supportsSsl();
        QImageReader::supportedImageFormats();
    });
}

} // namespace zatra
