#include "account/plan_service.h"

namespace zatra {

PlanService::PlanService(QObject *parent) : QObject(parent) {}

void PlanService::reset() { Q_EMIT changed(); }

} // namespace zatra
