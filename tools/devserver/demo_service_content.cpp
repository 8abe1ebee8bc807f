/*
 * Builds the demo's web content in memory for each request: JSON feeds of ads, questions and sites
 * in English or Chinese, and bitmaps drawn pixel by pixel. A feed function returns a list of
 * objects; answerFeed turns it into compact JSON text and feedBody wraps that text as a string
 * under "data", so a client has to parse twice. The media paths inside the feeds match the bitmap
 * routes below the same proxy prefix. The handlers read constants and their own copy of the
 * options, so they share no changing state and take no lock.
 */
#include "devserver/demo_service_content.h"

#include "devserver/demo_service_json.h"
#include "devserver/dev_server.h"

#include <cstdint>
#include <string>
#include <vector>

namespace devserver {
namespace {

using namespace demo;

constexpr int logoSide = 64;
// Also bounds the logo route, whose pattern spells out the digits 0 to 7; a change here needs the
// same change there.
constexpr int siteCount = 8;
constexpr int footerAdWidth = 420;
constexpr int footerAdHeight = 90;

// The link may hold several addresses joined by "|", as the first site's does. The colour is
// 0xRRGGBB, the form bitmap expects from its pixel function.
struct Site {
    const char *en;
    const char *zh;
    const char *link;
    uint32_t color;
};

// A site's position is also the number in its logo's path, so the feed and the logo route stay in
// step when entries are reordered.
const Site demoSites[siteCount] = {
    {"News", "新闻", "https://news.zatra.example|https://news-mirror.zatra.example", 0xE53935},
    {"Video", "视频", "https://video.zatra.example", 0x8E24AA},
    {"Music", "音乐", "https://music.zatra.example", 0x3949AB},
    {"Maps", "地图", "https://maps.zatra.example", 0x00897B},
    {"Mail", "邮件", "https://mail.zatra.example", 0x43A047},
    {"Search", "搜索", "https://search.zatra.example", 0xFDD835},
    {"Shopping", "购物", "https://shop.zatra.example", 0xFB8C00},
    {"Weather", "天气", "https://weather.zatra.example", 0x6D4C41},
};

// Writes the lowest byte first, the byte order of bitmap headers, whatever the host's own order
// is: 54 becomes 36 00 00 00 in hexadecimal.
void put32(std::string &out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) out.push_back(char((value >> (8 * i)) & 0xFF));
}

void put16(std::string &out, uint16_t value)
{
    out.push_back(char(value & 0xFF));
    out.push_back(char(value >> 8));
}

// A 24-bit bitmap of width x height whose pixel (x, y from the top) is pixel(x, y).
template<typename Pixel>
std::string bitmap(int width, int height, Pixel pixel)
{
    // Bitmap rows are padded to a multiple of four bytes. A width of 5 needs 15 bytes of pixels
    // and gets (15 + 3) / 4 * 4 = 16.
    const int rowBytes = (width * 3 + 3) / 4 * 4;
    std::string out = "BM";
    // The size of the whole file: a 14-byte file header, a 40-byte info header and the rows. A
    // logo takes 54 + 192 * 64 = 12342 bytes.
    put32(out, uint32_t(54 + rowBytes * height));
    put32(out, 0);
    // Where the pixels begin, directly after both headers, since a 24-bit bitmap needs no palette.
    put32(out, 54);
    put32(out, 40);
    put32(out, uint32_t(width));
    // A positive height declares that the rows are stored from the bottom up, which the loop below
    // has to match.
    put32(out, uint32_t(height));
    put16(out, 1);
    put16(out, 24);
    // The remaining info header fields; zero means uncompressed, with the image size, resolution
    // and palette counts left at their defaults.
    for (int i = 0; i < 6; ++i) put32(out, 0);
    // Starts at the bottom row for the file's sake while pixel still gets y counted from the top,
    // so the drawing functions need not care.
    for (int row = height - 1; row >= 0; --row) {
        for (int x = 0; x < width; ++x) {
            const uint32_t value = pixel(x, row);
            // Pixels are stored blue, green, red: 0xE53935 is written as 35 39 E5.
            out.push_back(char(value & 0xFF));
            out.push_back(char((value >> 8) & 0xFF));
            out.push_back(char((value >> 16) & 0xFF));
        }
        // Adds nothing for the present sizes, as 64 * 3 and 420 * 3 are already multiples of four;
        // other widths depend on it.
        out.append(size_t(rowBytes - width * 3), '\0');
    }
    return out;
}

// A round coloured logo on white.
std::string logoBitmap(uint32_t color)
{
    const int centre = logoSide / 2;
    return bitmap(logoSide, logoSide, [&](int x, int y) {
        const int dx = x - centre;
        const int dy = y - centre;
        // Compares squared distances to avoid a root. The radius is 30, leaving a thin white
        // margin: 29 pixels from the centre gives 841 < 900 and is coloured, 30 gives 900 and is
        // white.
        return dx * dx + dy * dy < (centre - 2) * (centre - 2) ? color : 0xFFFFFFu;
    });
}

// The footer banner: the brand colour with a lighter band that runs diagonally.
std::string footerAdBitmap()
{
    return bitmap(footerAdWidth, footerAdHeight, [](int x, int y) {
        // The pattern repeats every 120 pixels with a band 40 wide, and each row down moves it two
        // pixels left: the band covering x 100 to 139 in row 10 covers 98 to 137 in row 11.
        const bool band = (x + 2 * y) % 120 < 40;
        return band ? 0xFFD54Fu : 0xF8B500u;
    });
}

// The demo's ads: a text ad at launch, the footer banner on home and a float ad on connect, for every user type.
JsonValue adsFeed(bool zh)
{
    const char *everyone = "anonymous|guest|new|free|free_purchased|vip";
    return list({
        object({{"title", text(zh ? "欢迎使用 Zatra" : "Welcome to Zatra")},
                {"body", text(zh ? "<h3>欢迎使用 Zatra</h3><p>一键连接，畅享安全网络。</p>"
                                 : "<h3>Welcome to Zatra</h3><p>One click to a safer connection.</p>")},
                {"field_type", text("text")},
                {"field_region", text("launch")},
                {"field_target", text(everyone)},
                {"field_display_time", text("3")},
                {"field_auto_dismiss_time", text("8")},
                {"field_apps", text("")}}),
        object({{"title", text(zh ? "首页横幅" : "Home banner")},
                {"field_type", text("image")},
                {"field_remote_media", text("/ads/footer.bmp")},
                {"field_link", text("https://www.zatra.example/plans")},
                {"field_region", text("home_footer")},
                {"field_target", text(everyone)},
                {"field_behavior", text("anchor|cover")},
                {"field_display_time", text("3")},
                {"field_apps", text("")}}),
        object({{"title", text(zh ? "连接提示" : "Connect tip")},
                {"body", text(zh ? "<p>已连接时，可在首页查看剩余时间与流量。</p>"
                                 : "<p>While connected, the home page shows the time and data you have left.</p>")},
                {"field_type", text("text")},
                {"field_region", text("connect")},
                {"field_target", text(everyone)},
                {"field_behavior", text("dialog_float")},
                {"field_display_time", text("2")},
                {"field_apps", text("")}}),
    });
}

// The links argument is itself a JSON object written as text, or empty when the answer has no link
// to offer.
JsonValue faqItem(const char *category, const char *title, const char *body, const char *links = "")
{
    return object({{"title", text(title)},
                   {"body", text(body)},
                   {"field_category", text(category)},
                   {"field_links", text(links)},
                   {"field_apps", text("")}});
}

JsonValue faqFeed(bool zh)
{
    if (zh)
        return list({
            faqItem("入门", "什么是 VPN？", "<p>VPN 通过加密隧道保护您的网络连接。</p>"),
            faqItem("入门", "如何连接？", "<p>在首页点击连接按钮即可。</p>", "{\"title\":\"查看指南\",\"uri\":\"/zh-hans/guide\"}"),
            faqItem("账户", "如何找回密码？", "<p>在登录页点击“忘记密码”。</p>"),
            faqItem("账户", "可以在几台设备上使用？", "<p>取决于您的套餐，详见<a href=\"/plans\">套餐页面</a>。</p>"),
        });
    return list({
        faqItem("Getting started", "What is a VPN?", "<p>A VPN protects your connection through an encrypted tunnel.</p>"),
        faqItem("Getting started", "How do I connect?", "<p>Click the connect button on the home page.</p>",
                "{\"title\":\"Read the guide\",\"uri\":\"/en/guide\"}"),
        faqItem("Account", "How do I reset my password?", "<p>Choose <b>Forgot password</b> on the sign-in page.</p>"),
        faqItem("Account", "How many devices can I use?", "<p>That depends on your plan; see the <a href=\"/plans\">plans page</a>.</p>"),
    });
}

JsonValue topSitesFeed(bool zh)
{
    std::vector<JsonValue> sites;
    for (int i = 0; i < siteCount; ++i)
        sites.push_back(object({{"title", text(zh ? demoSites[i].zh : demoSites[i].en)},
                                {"field_links", text(demoSites[i].link)},
                                {"field_logo", text("/logos/" + std::to_string(i) + ".bmp")},
                                {"field_apps", text("")},
                                {"field_exclude_channels", text("")}}));
    return list(std::move(sites));
}

void answerFeed(httplib::Response &res, const JsonValue &feed)
{
    res.set_content(feedBody(compactJson(feed)), "application/json; charset=utf-8");
}

} // namespace

// The list goes in as a string, not as nested JSON, so its quotes are escaped: "[]" arrives as a
// two-character string under "data".
std::string feedBody(const std::string &listJson) { return compactJson(object({{"data", text(listJson)}})); }

std::string demoAdsList(bool zh) { return compactJson(adsFeed(zh)); }

void addDemoContentRoutes(Server &server, DemoContentOptions options)
{
    // One pattern covers the feeds, the logos and the banner registered below; a route added
    // outside this prefix would need its own entry.
    server.allowUnsigned("^/proxy/web-content/.*$");
    // The first group is the language tag and the second the feed's name. The handler copies
    // options because it runs after this function has returned.
    server.addRoute("GET", "^/proxy/web-content/(en|zh-hans)/api/(ads|faq|top-sites)/feed$",
                    [options](const httplib::Request &req, httplib::Response &res) {
                        const bool zh = req.matches[1] == "zh-hans";
                        const std::string feed = req.matches[2];
                        // The last branch means ads because the pattern admits just three names; a
                        // fourth name added there without a branch here would be answered with
                        // ads.
                        if (feed == "faq") answerFeed(res, faqFeed(zh));
                        else if (feed == "top-sites") answerFeed(res, topSitesFeed(zh));
                        else answerFeed(res, options.ads ? adsFeed(zh) : list({}));
                    });
    // The single digit in the pattern keeps the index inside demoSites, so neither the conversion
    // nor the array access needs a check.
    server.addRoute("GET", "^/proxy/web-content/logos/([0-7])\\.bmp$", [](const httplib::Request &req, httplib::Response &res) {
        const int index = std::stoi(req.matches[1]);
        res.set_content(logoBitmap(demoSites[index].color), "image/bmp");
    });
    server.addRoute("GET", "^/proxy/web-content/ads/footer\\.bmp$",
                    [](const httplib::Request &, httplib::Response &res) { res.set_content(footerAdBitmap(), "image/bmp"); });
}

} // namespace devserver
