#pragma once

#include <string>

namespace devserver {

class Server;

// The web-content proxy of the demo: "GET /proxy/web-content/<tag>/api/{ads,faq,top-sites}/feed"
// for the tags en and zh-hans, each list sent as JSON text under "data" as the
// service does (ads only as options say), the demo's logos as small bitmaps under
// "/proxy/web-content/logos/" and the footer ad's banner at
// "/proxy/web-content/ads/footer.bmp". Unsigned, as the app asks for them.
struct DemoContentOptions {
    // The demo's ads (a launch text ad, the home-footer banner, a float connect
    // ad); off, the ads feed is an empty list, so flows that meet an ad
    // placement go on without an overlay in their way.
    bool ads = false;
};
void addDemoContentRoutes(Server &server, DemoContentOptions options = {});

// The demo's ads as the feed's list (compact JSON), en or zh_hans.
std::string demoAdsList(bool zh);

// The body the service sends for a feed: {"data": "<the list as compact JSON>"}.
std::string feedBody(const std::string &listJson);

} // namespace devserver
