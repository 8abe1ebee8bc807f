/*
 * Keeps the demo accounts in memory and answers the app's account requests from them. Methods that
 * answer a request lock m_mutex for their whole run; the helpers accountOf, accountNamed, statusOf
 * and devicesFull expect the lock to be held and must not take it again. A request finds its
 * account by device token or by name and then reads or changes it in place, so later requests see
 * the result. Most dates are stored as day offsets and worked out per answer, so a long-running
 * server does not let the accounts expire.
 */
#include "devserver/demo_service_accounts.h"

#include "devserver/demo_service_json.h"

#include <chrono>

namespace devserver {
namespace {

using namespace demo;

constexpr const char *jsonType = "application/json; charset=utf-8";
// The LL suffix makes the products 64-bit: 50 * giB is 53,687,091,200, far beyond a 32-bit int.
constexpr long long giB = 1024LL * 1024 * 1024;

// A missing parameter and an empty one look the same to the callers, which is why several of them
// test for empty values before comparing.
std::string param(const httplib::Request &req, const char *name) { return req.has_param(name) ? req.get_param_value(name) : std::string(); }

// Negative counts give past dates, as used for the payment, creation and last-used times.
std::chrono::system_clock::time_point daysFromNow(int days) { return std::chrono::system_clock::now() + std::chrono::hours(24) * days; }

// A demo account's computer, last used that many days ago.
DemoAccounts::Device demoMac(long long id, const std::string &token, int lastUsedDaysAgo = 0)
{
    return {id, token, "demo-device-" + std::to_string(id), "Demo MacBook", "MacBookPro18,3", "14.2", "macos", lastUsedDaysAgo};
}

// Builds the starting set, one account per situation the app has to show. The initializers are
// positional, so a field added or moved in Account or Device shifts the values here.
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
                     50 * giB,
                     false,
                     {demoMac(1001, "demo-signed-in", 1),
                      {1002, "demo-signed-in-phone", "demo-device-1002", "Demo Phone", "iPhone15,2", "17.1", "ios", 9}}};
    // The empty name is what marks the guest: guestAnswer searches for it, accountNamed skips it,
    // and ownerOf reports such an account as not named.
    Account guest{"20001", "", "free", "guest", "ok", "", 0, 1, giB, false, {demoMac(2001, "demo-guest")}};
    // Status and reason are stored and sent as they stand; nothing derives them from the days or
    // the data left. When editing an account, keep them in step by hand, as here "not time" goes
    // with an end two days ago.
    Account outOfTime{
        "10002", "late@zatra.example", "vip", "user", "fail", "not time", 40, -2, 10 * giB, false, {demoMac(3001, "demo-out-of-time")}};
    Account outOfData{
        "10003", "heavy@zatra.example", "free", "user", "fail", "not flow", 0, 10, 0, false, {demoMac(4001, "demo-out-of-data")}};
    // The data amount is 0 but the unlimited flag is set, so the app receives "allflow" 0 together
    // with "flow_infinite" true.
    Account admin{"10004", "admin@zatra.example", "vip", "admin,user", "ok", "", 99990, 365, 0, true, {demoMac(5001, "demo-admin")}};
    // Signed up just now: its one period began with the account, so the app counts a new user.
    // Enough points for the cheaper plans the demo offers, too few for the dearer ones.
    Account newUser{"10005", "new@zatra.example", "free", "user", "ok", "", 600, 3, 5 * giB, false, {demoMac(6001, "demo-new-user")}};
    // One moment for both, however far apart the app asks for the status and the periods.
    const auto signedUp = std::chrono::system_clock::now();
    // A fixed instant takes precedence over the day offset in userOf, so this creation date stays
    // put while the other accounts' dates move with the clock.
    newUser.createdAt = signedUp;
    using Period = DemoAccounts::Period;
    // The current period first, then one waiting to follow it and one that ran out.
    signedIn.periods = {{"p10001", "enable", "Monthly VIP", "月度会员", 18, 5, 30, 3},
                        {"p10001-next", "enable", "Monthly VIP", "月度会员", 18, 1, 60, 3},
                        {"p10001-old", "disable", "Weekly VIP", "周会员", 6, 37, -30, 1}};
    // The first oid is "p" plus the uid, here "p20001" for 20001. userOf falls back to that form
    // until a plan switch sets currentOid, so a different oid would leave the reported current
    // period without a match.
    guest.periods = {{"p20001", "enable", "Trial", "试用", 0, 0, 1, 1}};
    outOfTime.periods = {{"p10002", "disable", "Monthly VIP", "月度会员", 18, 32, -2, 3}};
    outOfData.periods = {{"p10003", "enable", "Free", "免费", 0, 20, 10, 1}};
    admin.periods = {{"p10004", "enable", "Staff", "员工", 0, 100, 365, 5}};
    // Makes checkInAnswer refuse this account with "not access".
    admin.checkInNeeded = false;
    // Not "free": a free period paid just now would count as today's check-in.
    newUser.periods = {{"p10005", "enable", "Welcome trial", "新人试用", 0, 0, 3, 1, "trial", signedUp}};
    return {signedIn, guest, outOfTime, outOfData, admin, newUser};
}

// The service sends the name and the amount as JSON texts.
JsonValue periodOf(const DemoAccounts::Period &period)
{
    const JsonValue name = object({{"en", text(period.nameEn)}, {"cn", text(period.nameCn)}});
    // An explicit type wins; otherwise the price decides. "Monthly VIP" at 18 becomes "vip",
    // "Staff" at 0 becomes "free", and the welcome trial keeps its own "trial".
    const std::string type = !period.type.empty() ? period.type : period.rmb > 0 ? "vip" : "free";
    // Periods created at a known moment report that moment; the others count back from now, so one
    // paid 5 days ago stays 5 days old for as long as the server runs.
    const auto paid = period.paidAt.value_or(daysFromNow(-period.paidDaysAgo));
    return object({{"oid", text(period.oid)},
                   {"name", text(compactJson(name))},
                   {"type", text(type)},
                   {"state", text(period.state)},
                   {"payno", text("demo-" + period.oid)},
                   {"paytime", text(serviceDate(paid))},
                   {"payamount", text(compactJson(object({{"rmb", number(period.rmb)}})))},
                   {"time", number(30LL * 86400)},
                   {"end", text(serviceDate(daysFromNow(period.endDays)))},
                   {"link", number(period.link)}});
}

JsonValue userOf(const DemoAccounts::Account &account)
{
    const std::string oid = account.currentOid.empty() ? "p" + account.uid : account.currentOid;
    Members user{{"app", text("zatra")}, {"uid", text(account.uid)}, {"oid", text(oid)}};
    // The guest has no name, and the key is then left out instead of being sent empty.
    if (!account.name.empty()) user.emplace_back("name", text(account.name));
    user.emplace_back("access", object({{"type", text(account.type)}}));
    user.emplace_back("roles", text(account.roles));
    user.emplace_back("score", number(account.score));
    user.emplace_back("endtime", text(serviceDate(daysFromNow(account.endDays))));
    user.emplace_back("initime", text(serviceDate(account.createdAt.value_or(daysFromNow(-account.createdDaysAgo)))));
    user.emplace_back("allflow", number(account.allflow));
    user.emplace_back("flow_infinite", boolean(account.unlimited));
    return object(std::move(user));
}

JsonValue deviceOf(const DemoAccounts::Device &device)
{
    // Other devices' tokens never leave the server.
    return object({{"id", number(device.id)},
                   {"device", text(device.device)},
                   {"device_name", text(device.name)},
                   {"device_model", text(device.model)},
                   {"device_os_version", text(device.osVersion)},
                   {"platform", text(device.platform)},
                   {"last_used", text(serviceDate(daysFromNow(-device.lastUsedDaysAgo)))}});
}

void answer(httplib::Response &res, int status, const JsonValue &body)
{
    res.status = status;
    res.set_content(compactJson(body), jsonType);
}

} // namespace

// Each instance starts from a fresh set, so sign-ups, check-ins and password changes last only as
// long as the object.
DemoAccounts::DemoAccounts() : m_accounts(demoAccounts()) {}

// Searches the devices of each account for the token. The device is copied out, so it stays usable
// after the list changes, but the returned pointer refers into m_accounts and holds only under the
// lock and until an account is added or removed. On nullptr, *device is untouched.
DemoAccounts::Account *DemoAccounts::accountOf(const std::string &token, Device *device)
{
    // A request without a token arrives here as an empty string and must not match a device that
    // happens to have none.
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

// The common answer of status, sign-in, plan switch and revocation. The caller decides whether the
// device list is included, and only sign-in passes a new token.
JsonValue DemoAccounts::statusOf(const Account &account, const Device &device, bool withDevices, const std::string &newToken) const
{
    Members members{{"status", text(account.status)}};
    if (!account.reason.empty()) members.emplace_back("reason", text(account.reason));
    // An empty token: the one the app sent is still good.
    members.emplace_back("token", object({{"token", text(newToken)}, {"id", number(device.id)}}));
    members.emplace_back("user", userOf(account));
    if (withDevices) {
        std::vector<JsonValue> devices;
        for (const Device &each : account.devices) devices.push_back(deviceOf(each));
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

// Lists the periods in stored order, so those granted by check-ins come after the ones the account
// began with. An account without periods would give an empty list.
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

// Only checks whether the name fits the purpose. No code is created or stored: sign-up and
// password change compare the submitted code with the constant demoCode, so this request need not
// come first.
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

// Finds an account by name and password. *reason is written only on failure and tells a wrong
// password from an unknown name. The search ends at the first match, which relies on signUpAnswer
// refusing names already taken. The guest cannot be reached this way.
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

// Gives the same "invalid link" reason as a full account at sign-in, but adds the devices, whose
// ids the caller can pass to signInAnswer as "tid" to choose which one to replace.
JsonValue DemoAccounts::devicesFull(const Account &account) const
{
    std::vector<JsonValue> devices;
    for (const Device &each : account.devices) devices.push_back(deviceOf(each));
    return object({{"status", text("fail")}, {"reason", text("invalid link")}, {"tokens", list(std::move(devices))}});
}

// Tests the credentials and the device limit as a sign-in would, but changes nothing and issues no
// token.
JsonValue DemoAccounts::accountCheckAnswer(const httplib::Request &req)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::string reason;
    const Account *account = accountNamed(param(req, "name"), param(req, "password"), &reason);
    if (!account) return object({{"status", text("fail")}, {"reason", text(reason)}});
    if (account->devices.size() >= deviceLimit) return devicesFull(*account);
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
    // This has to run before the limit check: at the limit, dropping the device named by "tid", or
    // the older entry of this same device, makes room for the new one. The tests for empty values
    // keep a request that lacks "device" from removing entries stored with an empty key.
    std::erase_if(account->devices, [&tid, &key](const Device &device) {
        return (!tid.empty() && std::to_string(device.id) == tid) || (!key.empty() && device.device == key);
    });
    if (account->devices.size() >= deviceLimit) return object({{"status", text("fail")}, {"reason", text("invalid link")}});
    // The id is taken under the lock and never handed out twice, which also keeps the token built
    // from it distinct.
    const long long id = m_nextDeviceId++;
    // The common field "device" is the app's device id.
    Device device{id,
                  "demo-" + account->uid + "-" + std::to_string(id),
                  param(req, "device"),
                  param(req, "device_name"),
                  param(req, "device_model"),
                  param(req, "device_os_version"),
                  param(req, "platform"),
                  0};
    account->devices.push_back(device);
    // The one place where the app receives a new token; it identifies this device in later
    // requests.
    return statusOf(*account, device, false, device.token);
}

JsonValue DemoAccounts::checkInAnswer(const httplib::Request &req)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    Device device;
    Account *account = accountOf(param(req, "token"), &device);
    if (!account) return object({{"status", text("fail")}, {"reason", text("invalid token")}});
    if (!account->checkInNeeded) return object({{"status", text("fail")}, {"reason", text("not access")}});
    const auto now = std::chrono::system_clock::now();
    // The wait is a rolling 24 hours, not a calendar day: after a check-in at 20:00, the next is
    // accepted from 20:00 the following day.
    if (account->lastCheckIn && now - *account->lastCheckIn < std::chrono::hours(24))
        return object({{"status", text("fail")}, {"reason", text("already checkin")}});
    account->lastCheckIn = now;
    // The day is recorded twice: here in the account's end, for example from 30 to 31 days ahead,
    // and below as a period of its own, which the "accesses" answer lists.
    account->endDays += 1;
    // The counter is shared by all accounts and raised before use, so the first check-in since the
    // start gives "c10001-1" for account 10001 and no two granted periods share an oid.
    Period granted{
        "c" + account->uid + "-" + std::to_string(++m_checkIns), "enable", "Daily check-in", "每日签到", 0, 0, 1, 1, "free", now};
    account->periods.push_back(granted);
    return object({{"status", text("ok")}});
}

// Creates an account with three days, 5 GiB and one welcome period. The answer is a bare "ok"
// without a token, so the app has to sign in afterwards to get one.
JsonValue DemoAccounts::signUpAnswer(const httplib::Request &req)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const std::string name = param(req, "name");
    // The code is tested before the name, so a wrong code is reported even when the name is taken.
    if (param(req, "code") != demoCode) return object({{"status", text("fail")}, {"reason", text("invalid code")}});
    for (const Account &account : m_accounts)
        if (!account.name.empty() && account.name == name) return object({{"status", text("fail")}, {"reason", text("already exsited")}});
    Account account;
    account.uid = std::to_string(m_nextUid++);
    account.name = name;
    account.type = "free";
    account.roles = "user";
    account.endDays = 3;
    account.allflow = 5 * giB;
    const auto signedUp = std::chrono::system_clock::now();
    // The same instant is stored as the welcome period's payment time, so the two dates agree
    // exactly.
    account.createdAt = signedUp;
    account.password = param(req, "password");
    Device device;
    device.id = m_nextDeviceId++;
    // This device already takes up one place. A later sign-in with the same "device" value
    // replaces the entry instead of using a second place.
    device.token = "demo-" + account.uid + "-signup";
    device.device = param(req, "device");
    device.name = param(req, "device_name");
    device.model = param(req, "device_model");
    device.osVersion = param(req, "device_os_version");
    device.platform = param(req, "platform");
    account.devices.push_back(device);
    // Not "free": a free period paid now would read as today's check-in.
    account.periods = {{"p" + account.uid, "enable", "Welcome trial", "新人试用", 0, 0, 3, 1, "trial", signedUp}};
    // Adding to the list can move every account in memory, so no pointer from accountOf or
    // accountNamed may be kept beyond the lock under which it was obtained.
    m_accounts.push_back(std::move(account));
    return object({{"status", text("ok")}});
}

// Replaces the password of the named account once the code fits; the old password is not asked
// for. The guest, having no name, is skipped and cannot be given one.
JsonValue DemoAccounts::passwordChangeAnswer(const httplib::Request &req)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (param(req, "code") != demoCode) return object({{"status", text("fail")}, {"reason", text("invalid code")}});
    for (Account &account : m_accounts) {
        if (account.name.empty() || account.name != param(req, "name")) continue;
        account.password = param(req, "password");
        return object({{"status", text("ok")}});
    }
    return object({{"status", text("fail")}, {"reason", text("not found")}});
}

// Hands out the first account that has no name but at least one device, with that device's token.
// Nothing is created, so all guests share one account; once its last device is revoked, the answer
// is "record not found".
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

// For callers outside this class that need only the identity behind a token. It takes the lock
// itself, so it must not be called from a method that already holds it. On false, neither output
// is written.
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

// Removes the device with id "tid" from the account that owns the asking token and answers with
// the remaining ones.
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
    // Only the asker's own devices are searched, so an id belonging to another account ends in the
    // 404 below.
    for (auto it = account->devices.begin(); it != account->devices.end(); ++it) {
        if (std::to_string(it->id) != tid) continue;
        // Erasing invalidates the iterator, hence the return right after the answer. "asking" is a
        // copy, so the answer can still name it when a device revokes itself.
        account->devices.erase(it);
        answer(res, 200, object({{"data", statusOf(*account, asking, true)}}));
        return;
    }
    answer(res, 404, object({{"message", text("no such device")}}));
}

} // namespace devserver
