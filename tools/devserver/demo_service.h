#pragma once

#include "devserver/demo_service_content.h"

namespace devserver {

class Server;

// The demo service's content for ./run.sh: the configuration answer of
// "GET /light/dispatch/v2" (cmd=const) and the server translations of
// "GET /api/all/translation" (per "lang", en or zh_hans), the installation
// registration ("POST /api/v2/device/register", answered "ok"), and the demo
// accounts' status ("cmd=status") and device revocation
// ("GET /api/app/user/token/delete"; see DemoAccounts) and the guest account
// ("POST /api/v3/guest/get", taken unsigned), the plans offered for points
// ("cmd=price"), the daily check-in ("cmd=checkin") and each account's points history
// ("GET /api/app/user/points_history", "token"; see demo_service_points.h),
// the plan switch and the account deletion (see addDemoAccountChangeRoutes),
// and the web-content feeds
// (see addDemoContentRoutes, which takes content). Must be called
// before the server starts.
void addDemoRoutes(Server &server, DemoContentOptions content = {});

} // namespace devserver
