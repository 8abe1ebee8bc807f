#include "account/plan_service.h"

#include "account/account_keys.h"
#include "core/api/api_client.h"
#include "core/app/service_locator.h"

namespace zatra {

PlanService::PlanService(QObject *parent) : QObject(parent) {}

void PlanService::reset()
{
    m_lastReply = {};
    if (!locator().isReadyNow<ApiClient>()) return;
    const std::shared_ptr<ApiClient> client = locator().get<ApiClient>();
    client->forgetFetchTimes(account::plansFetchKey);
    client->forgetFetchTimes(account::plansFetchKey + account::pointPlanKind);
}

} // namespace zatra
