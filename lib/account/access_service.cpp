#include "account/access_service.h"

namespace zatra {

AccessService::AccessService(QObject *parent) : QObject(parent) {}

void AccessService::reset() { Q_EMIT changed(); }

} // namespace zatra
