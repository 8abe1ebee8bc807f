#include "devserver/demo_service_accounts.h"

#include "devserver/demo_service_json.h"

#include <chrono>

namespace devserver {
namespace {

using namespace demo;

constexpr const char *kJsonType = "application/json; charset=utf-8";
constexpr long long kGiB = 1024LL * 1024 * 1024;

std::string param(const httplib::Request &req, const char *name) { return req.has_param(name) ? req.get_param_value(name) : std::string(); }

std::chrono::system_clock::time_point daysFromNow(int days) { return std::chrono::system_clock::now() + std::chrono::hours(24) * days; }

std::vector<DemoAccounts::Account> demoAccounts()
{
    using Account = DemoAccounts::Account;
    Account signedIn{"10001",
                     "demo@zatra.example",
                     "vip",
                     "user",
                     "ok",
                     "",
                     1250,
                     30,
                     50 * kGiB,
                     false,
                     {{1001, "demo-signed-in", "Demo MacBook", "macos"}, {1002, "demo-signed-in-phone", "Demo Phone", "ios"}}};
    Account guest{"20001", "", "free", "guest", "ok", "", 0, 1, kGiB, false, {{2001, "demo-guest", "Demo MacBook", "macos"}}};
    Account outOfTime{"10002",
                      "late@zatra.example",
                      "vip",
                      "user",
                      "fail",
                      "not time",
                      40,
                      -2,
                      10 * kGiB,
                      false,
                      {{3001, "demo-out-of-time", "Demo MacBook", "macos"}}};
    Account outOfData{"10003",
                      "heavy@zatra.example",
                      "free",
                      "user",
                      "fail",
                      "not flow",
                      0,
                      10,
                      0,
                      false,
                      {{4001, "demo-out-of-data", "Demo MacBook", "macos"}}};
    Account admin{"10004",
                  "admin@zatra.example",
                  "vip",
                  "admin,user",
                  "ok",
                  "",
                  99990,
                  365,
                  0,
                  true,
                  {{5001, "demo-admin", "Demo MacBook", "macos"}}};
    // Signed up just now: its one period began with the account, so the app counts a new user.
    Account newUser{
        "10005", "new@zatra.example", "free", "user", "ok", "", 0, 3, 5 * kGiB, false, {{6001, "demo-new-user", "Demo MacBook", "macos"}}};
    newUser.createdDaysAgo = 0;
    using Period = DemoAccounts::Period;
    // The current period first, then one waiting to follow it and one that ran out.
    signedIn.periods = {{"p10001", "enable", "Monthly VIP", "月度会员", 18, 5, 30, 3},
                        {"p10001-next", "enable", "Monthly VIP", "月度会员", 18, 1, 60, 3},
                        {"p10001-old", "disable", "Weekly VIP", "周会员", 6, 37, -30, 1}};
    guest.periods = {{"p20001", "enable", "Trial", "试用", 0, 0, 1, 1}};
    outOfTime.periods = {{"p10002", "disable", "Monthly VIP", "月度会员", 18, 32, -2, 3}};
    outOfData.periods = {{"p10003", "enable", "Free", "免费", 0, 20, 10, 1}};
    admin.periods = {{"p10004", "enable", "Staff", "员工", 0, 100, 365, 5}};
    newUser.periods = {{"p10005", "enable", "Welcome trial", "新人试用", 0, 0, 3, 1}};
    return {signedIn, guest, outOfTime, outOfData, admin, newUser};
}

// The service sends the name and the amount as JSON texts.
JsonValue periodOf(const DemoAccounts::Period &period)
{
    const JsonValue name = object({{"en", text(period.nameEn)}, {"cn", text(period.nameCn)}});
    return object({{"oid", text(period.oid)},
                   {"name", text(compactJson(name))},
                   {"type", text(period.rmb > 0 ? "vip" : "free")},
                   {"state", text(period.state)},
                   {"payno", text("demo-" + period.oid)},
                   {"paytime", text(serviceDate(daysFromNow(-period.paidDaysAgo)))},
                   {"payamount", text(compactJson(object({{"rmb", number(period.rmb)}})))},
                   {"time", number(30LL * 86400)},
                   {"end", text(serviceDate(daysFromNow(period.endDays)))},
                   {"link", number(period.link)}});
}

JsonValue userOf(const DemoAccounts::Account &account)
{
    Members user{{"app", text("zatra")}, {"uid", text(account.uid)}, {"oid", text("p" + account.uid)}};
    if (!account.name.empty()) user.emplace_back("name", text(account.name));
    user.emplace_back("access", object({{"type", text(account.type)}}));
    user.emplace_back("roles", text(account.roles));
    user.emplace_back("score", number(account.score));
    user.emplace_back("endtime", text(serviceDate(daysFromNow(account.endDays))));
    user.emplace_back("initime", text(serviceDate(daysFromNow(-account.createdDaysAgo))));
    user.emplace_back("allflow", number(account.allflow));
    user.emplace_back("flow_infinite", boolean(account.unlimited));
    return object(std::move(user));
}

JsonValue deviceOf(const DemoAccounts::Device &device, const DemoAccounts::Device &asking)
{
    // Other devices' tokens never leave the server.
    return object({{"id", number(device.id)},
                   {"name", text(device.name)},
                   {"platform", text(device.platform)},
                   {"created", text(serviceDate(daysFromNow(-30)))},
                   {"current", boolean(device.id == asking.id)}});
}

void answer(httplib::Response &res, int status, const JsonValue &body)
{
    res.status = status;
    res.set_content(compactJson(body), kJsonType);
}

} // namespace

DemoAccounts::DemoAccounts() : m_accounts(demoAccounts()) {}

DemoAccounts::Account *DemoAccounts::accountOf(const std::string &token, Device *device)
{
    if (token.empty()) return nullptr;
    for (Account &account : m_accounts) {
        for (const Device &candidate : account.devices) {
            if (candidate.token != token) continue;
            *device = candidate;
            return &account;
        }
    }
    return nullptr;
}

JsonValue DemoAccounts::statusOf(const Account &account, const Device &device, bool withDevices, const std::string &newToken) const
{
    Members members{{"status", text(account.status)}};
    if (!account.reason.empty()) members.emplace_back("reason", text(account.reason));
    // An empty token: the one the app sent is still good.
    members.emplace_back("token", object({{"token", text(newToken)}, {"id", number(device.id)}}));
    members.emplace_back("user", userOf(account));
    if (withDevices) {
        std::vector<JsonValue> devices;
        for (const Device &each : account.devices) devices.push_back(deviceOf(each, device));
        members.emplace_back("tokens", list(std::move(devices)));
    }
    return object(std::move(members));
}

JsonValue DemoAccounts::statusAnswer(const httplib::Request &req)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    Device device;
    const Account *account = accountOf(param(req, "token"), &device);
    if (!account) return object({{"status", text("fail")}, {"reason", text("invalid token")}});
    return statusOf(*account, device, param(req, "devices") == "1");
}

JsonValue DemoAccounts::accessesAnswer(const httplib::Request &req)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    Device device;
    const Account *account = accountOf(param(req, "token"), &device);
    if (!account) return object({{"status", text("fail")}, {"reason", text("invalid token")}});
    std::vector<JsonValue> periods;
    for (const Period &period : account->periods) periods.push_back(periodOf(period));
    return object({{"status", text("ok")}, {"accesses", list(std::move(periods))}});
}

JsonValue DemoAccounts::verificationAnswer(const httplib::Request &req, CodeFor purpose)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const std::string name = param(req, "name");
    bool known = false;
    for (const Account &account : m_accounts) known = known || (!account.name.empty() && account.name == name);
    if (purpose == CodeFor::registration && known) return object({{"status", text("fail")}, {"reason", text("already exsited")}});
    if (purpose == CodeFor::newPassword && !known) return object({{"status", text("fail")}, {"reason", text("not found")}});
    return object({{"status", text("ok")}});
}

DemoAccounts::Account *DemoAccounts::accountNamed(const std::string &name, const std::string &password, std::string *reason)
{
    for (Account &account : m_accounts) {
        if (account.name.empty() || account.name != name) continue;
        if (password == account.password) return &account;
        *reason = "invalid user or password";
        return nullptr;
    }
    *reason = "not found";
    return nullptr;
}

JsonValue DemoAccounts::devicesFull(const Account &account) const
{
    std::vector<JsonValue> devices;
    for (const Device &each : account.devices) devices.push_back(deviceOf(each, Device{}));
    return object({{"status", text("fail")}, {"reason", text("invalid link")}, {"tokens", list(std::move(devices))}});
}

JsonValue DemoAccounts::accountCheckAnswer(const httplib::Request &req)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::string reason;
    const Account *account = accountNamed(param(req, "name"), param(req, "password"), &reason);
    if (!account) return object({{"status", text("fail")}, {"reason", text(reason)}});
    if (account->devices.size() >= kDeviceLimit) return devicesFull(*account);
    return object({{"status", text("ok")}});
}

JsonValue DemoAccounts::signInAnswer(const httplib::Request &req)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::string reason;
    Account *account = accountNamed(param(req, "name"), param(req, "password"), &reason);
    if (!account) return object({{"status", text("fail")}, {"reason", text(reason)}});
    const std::string tid = param(req, "tid");
    const std::string key = param(req, "device");
    std::erase_if(account->devices, [&tid, &key](const Device &device) {
        return (!tid.empty() && std::to_string(device.id) == tid) || (!key.empty() && device.key == key);
    });
    if (account->devices.size() >= kDeviceLimit) return object({{"status", text("fail")}, {"reason", text("invalid link")}});
    const long long id = m_nextDeviceId++;
    Device device{id, "demo-" + account->uid + "-" + std::to_string(id), param(req, "device_name"), "macos", key};
    account->devices.push_back(device);
    return statusOf(*account, device, false, device.token);
}

JsonValue DemoAccounts::signUpAnswer(const httplib::Request &req)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const std::string name = param(req, "name");
    if (param(req, "code") != kDemoCode) return object({{"status", text("fail")}, {"reason", text("invalid code")}});
    for (const Account &account : m_accounts)
        if (!account.name.empty() && account.name == name) return object({{"status", text("fail")}, {"reason", text("already exsited")}});
    Account account;
    account.uid = std::to_string(m_nextUid++);
    account.name = name;
    account.type = "free";
    account.roles = "user";
    account.endDays = 3;
    account.allflow = 5 * kGiB;
    account.createdDaysAgo = 0;
    account.password = param(req, "password");
    account.devices.push_back(
        {m_nextDeviceId++, "demo-" + account.uid + "-signup", param(req, "device_name"), "macos", param(req, "device")});
    account.periods = {{"p" + account.uid, "enable", "Welcome trial", "新人试用", 0, 0, 3, 1}};
    m_accounts.push_back(std::move(account));
    return object({{"status", text("ok")}});
}

JsonValue DemoAccounts::passwordChangeAnswer(const httplib::Request &req)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (param(req, "code") != kDemoCode) return object({{"status", text("fail")}, {"reason", text("invalid code")}});
    for (Account &account : m_accounts) {
        if (account.name.empty() || account.name != param(req, "name")) continue;
        account.password = param(req, "password");
        return object({{"status", text("ok")}});
    }
    return object({{"status", text("fail")}, {"reason", text("not found")}});
}

JsonValue DemoAccounts::guestAnswer()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    for (const Account &account : m_accounts) {
        if (!account.name.empty() || account.devices.empty()) continue;
        const Device &device = account.devices.front();
        const JsonValue token = object({{"token", text(device.token)},
                                        {"app", text("zatra")},
                                        {"uid", text(account.uid)},
                                        {"created", text(serviceDate(daysFromNow(0)))},
                                        {"roles", text(account.roles)}});
        const JsonValue access = object({{"oid", text("p" + account.uid)},
                                         {"type", text(account.type)},
                                         {"end", text(serviceDate(daysFromNow(account.endDays)))},
                                         {"flow", number(account.allflow)}});
        return object({{"status", text("ok")}, {"guest", object({{"token", token}, {"access", access}})}});
    }
    return object({{"status", text("fail")}, {"reason", text("record not found")}});
}

bool DemoAccounts::ownerOf(const std::string &token, std::string *uid, bool *named)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    Device device;
    const Account *account = accountOf(token, &device);
    if (!account) return false;
    *uid = account->uid;
    *named = !account->name.empty();
    return true;
}

void DemoAccounts::answerTokenDelete(const httplib::Request &req, httplib::Response &res)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    Device asking;
    Account *account = accountOf(param(req, "token"), &asking);
    if (!account) {
        answer(res, 401, object({{"message", text("invalid token")}, {"reason", text("invalid token")}}));
        return;
    }
    const std::string tid = param(req, "tid");
    for (auto it = account->devices.begin(); it != account->devices.end(); ++it) {
        if (std::to_string(it->id) != tid) continue;
        account->devices.erase(it);
        answer(res, 200, object({{"data", statusOf(*account, asking, true)}}));
        return;
    }
    answer(res, 404, object({{"message", text("no such device")}}));
}

} // namespace devserver
