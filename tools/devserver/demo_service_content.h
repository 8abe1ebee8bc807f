#pragma once

#include <string>

namespace devserver {

class Server;

// The web-content proxy of the demo: "GET /proxy/web-content/<tag>/api/{ads,faq,top-sites}/feed"
// for the tags en and zh-hans, each list sent as JSON text under "data" as the
// service does, the demo's logos as small bitmaps under
// "/proxy/web-content/logos/" and the footer ad's banner at
// "/proxy/web-content/ads/footer.bmp". Unsigned, as the app asks for them.
void addDemoContentRoutes(Server &server);

// The body the service sends for a feed: {"data": "<the list as compact JSON>"}.
std::string feedBody(const std::string &listJson);

} // namespace devserver
