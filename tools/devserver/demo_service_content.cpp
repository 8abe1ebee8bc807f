#include "devserver/demo_service_content.h"

#include "devserver/demo_service_json.h"
#include "devserver/dev_server.h"

#include <cstdint>
#include <string>
#include <vector>

namespace devserver {
namespace {

using namespace demo;

constexpr int kLogoSide = 64;
constexpr int kSiteCount = 8;

struct Site {
    const char *en;
    const char *zh;
    const char *link;
    uint32_t color;
};

const Site kSites[kSiteCount] = {
    {"News", "新闻", "https://news.zatra.example|https://news-mirror.zatra.example", 0xE53935},
    {"Video", "视频", "https://video.zatra.example", 0x8E24AA},
    {"Music", "音乐", "https://music.zatra.example", 0x3949AB},
    {"Maps", "地图", "https://maps.zatra.example", 0x00897B},
    {"Mail", "邮件", "https://mail.zatra.example", 0x43A047},
    {"Search", "搜索", "https://search.zatra.example", 0xFDD835},
    {"Shopping", "购物", "https://shop.zatra.example", 0xFB8C00},
    {"Weather", "天气", "https://weather.zatra.example", 0x6D4C41},
};

void put32(std::string &out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) out.push_back(char((value >> (8 * i)) & 0xFF));
}

void put16(std::string &out, uint16_t value)
{
    out.push_back(char(value & 0xFF));
    out.push_back(char(value >> 8));
}

// A round coloured logo on white, as a 24-bit bitmap.
std::string logoBitmap(uint32_t color)
{
    const int rowBytes = kLogoSide * 3; // a multiple of 4 already
    std::string out = "BM";
    put32(out, uint32_t(54 + rowBytes * kLogoSide));
    put32(out, 0);
    put32(out, 54);
    put32(out, 40);
    put32(out, kLogoSide);
    put32(out, kLogoSide);
    put16(out, 1);
    put16(out, 24);
    for (int i = 0; i < 6; ++i) put32(out, 0);
    const int centre = kLogoSide / 2;
    for (int y = 0; y < kLogoSide; ++y) {
        for (int x = 0; x < kLogoSide; ++x) {
            const int dx = x - centre;
            const int dy = y - centre;
            const bool inside = dx * dx + dy * dy < (centre - 2) * (centre - 2);
            const uint32_t pixel = inside ? color : 0xFFFFFF;
            out.push_back(char(pixel & 0xFF));
            out.push_back(char((pixel >> 8) & 0xFF));
            out.push_back(char((pixel >> 16) & 0xFF));
        }
    }
    return out;
}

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
    for (int i = 0; i < kSiteCount; ++i)
        sites.push_back(object({{"title", text(zh ? kSites[i].zh : kSites[i].en)},
                                {"field_links", text(kSites[i].link)},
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

std::string feedBody(const std::string &listJson) { return compactJson(object({{"data", text(listJson)}})); }

void addDemoContentRoutes(Server &server)
{
    server.allowUnsigned("^/proxy/web-content/.*$");
    server.addRoute("GET", "^/proxy/web-content/(en|zh-hans)/api/(ads|faq|top-sites)/feed$",
                    [](const httplib::Request &req, httplib::Response &res) {
                        const bool zh = req.matches[1] == "zh-hans";
                        const std::string feed = req.matches[2];
                        if (feed == "faq") answerFeed(res, faqFeed(zh));
                        else if (feed == "top-sites") answerFeed(res, topSitesFeed(zh));
                        else answerFeed(res, list({}));
                    });
    server.addRoute("GET", "^/proxy/web-content/logos/([0-7])\\.bmp$", [](const httplib::Request &req, httplib::Response &res) {
        const int index = std::stoi(req.matches[1]);
        res.set_content(logoBitmap(kSites[index].color), "image/bmp");
    });
}

} // namespace devserver
