#include "account/plan_service.h"

namespace zatra {

PlanService::PlanService(QObject *parent) : QObject(parent) {}

} // namespace zatra
