#include "connection/node_service.h"

namespace zatra {

NodeService::NodeService(QObject *parent) : QObject(parent) {}

} // namespace zatra
