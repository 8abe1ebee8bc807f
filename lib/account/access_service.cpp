#include "account/access_service.h"

namespace zatra {

AccessService::AccessService(QObject *parent) : QObject(parent) {}

} // namespace zatra
