#pragma once

#include "devserver/json_reader.h"

#include <httplib.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace devserver {

// The demo service's accounts, found by the token of one of their devices:
//   demo-signed-in   a paying user with time and data left (two devices)
//   demo-guest       a guest: an account without a name
//   demo-out-of-time a user whose plan time ran out ("not time")
//   demo-out-of-data a user whose data ran out ("not flow")
//   demo-admin       an administrator with unlimited data
// Any other token is unknown ("invalid token"). Each account but the
// administrator checks in once a day ("cmd=checkin"). Revoking a device forgets its
// token until the server restarts. Each account lists its plan periods
// ("cmd=accesses"); its current one's oid is the user's, and a plan switch
// makes another enabled one current. An account deleted is forgotten until
// the server restarts. Safe from every listener's thread.
class DemoAccounts {
public:
    DemoAccounts();

    // The status answer of "cmd=status": "token", "devices", "used", "node".
    JsonValue statusAnswer(const httplib::Request &req);
    // "GET /api/app/user/token/delete" ("token", "tid"): the account's status
    // under "data"; 401 for an unknown token, 404 for a device it does not have.
    void answerTokenDelete(const httplib::Request &req, httplib::Response &res);
    // "GET /api/app/user_plan/switch" ("token", "oid"): that enabled period
    // becomes the account's current plan and its end the account's; the
    // status under "data". "invalid token" for an unknown token, "not found"
    // for an oid the account lists as no enabled period.
    JsonValue planSwitchAnswer(const httplib::Request &req);
    // "GET /api/app/user/delete" ("uid", "token"): forgets the account, its
    // devices and periods until the server restarts; 401 for an unknown
    // token or a uid that is not its account's.
    void answerAccountDelete(const httplib::Request &req, httplib::Response &res);
    // The plan periods of "cmd=accesses" ("token").
    JsonValue accessesAnswer(const httplib::Request &req);
    // The code request of "GET /light/email/verifywithapp/v2" (registration:
    // "already exsited" for a demo account's name) and of
    // "/light/email/verifywithappchange/v2" (a new password: "not found" for
    // any other name); otherwise "ok". The demo's code is always demoCode.
    enum class CodeFor { registration, newPassword };
    JsonValue verificationAnswer(const httplib::Request &req, CodeFor purpose);
    static constexpr const char *demoCode = "246810";
    // The sign-in's account check of "cmd=catuser" ("name", "password"):
    // every demo account's password is demoPassword; one with deviceLimit
    // devices answers "invalid link" with its devices.
    JsonValue accountCheckAnswer(const httplib::Request &req);
    // "cmd=signin": the account check's answers, else "tid" (when given)
    // releases that device and the app's device fields become a device with a
    // fresh token, which the status answer carries.
    JsonValue signInAnswer(const httplib::Request &req);
    static constexpr const char *demoPassword = "demo-pass";
    // "cmd=signup_verify" ("name", "password", "code", "type", "device"): with
    // demoCode, a new account with that password, one enabled period that
    // begins now and a device for "device"; "already exsited" for a known name.
    JsonValue signUpAnswer(const httplib::Request &req);
    // "cmd=change" ("name", "password", "code"): with demoCode, the known
    // name's password becomes "password"; "not found" for any other name.
    JsonValue passwordChangeAnswer(const httplib::Request &req);
    static constexpr size_t deviceLimit = 2;
    // "cmd=checkin" ("token"): "ok" once in 24 hours per account, adding a
    // free plan period paid now and a day of plan time; "already checkin"
    // before the 24 hours are over; "not access" for an account that needs none.
    JsonValue checkInAnswer(const httplib::Request &req);
    // The guest reply of "POST /api/v3/guest/get": the demo guest's first
    // device, whose token then works for the status and the node list.
    JsonValue guestAnswer();
    // "cmd=exchange" ("token", "pid"): the point plan's price comes off the
    // account's score, its days go onto the plan's end and it is listed as
    // a plan period; "not enough score" when the score is below the price.
    JsonValue exchangeAnswer(const httplib::Request &req);
    // The uid of the account a device token belongs to, and whether it has a
    // name (a guest has none); false for an unknown token.
    bool ownerOf(const std::string &token, std::string *uid, bool *named);

    // A signed-in device as the devices page lists it ("id", "device",
    // "device_name", "device_model", "device_os_version", "platform", "last_used").
    struct Device {
        long long id = 0;
        std::string token;
        std::string device; // the app's device id
        std::string name;
        std::string model;
        std::string osVersion;
        std::string platform;
        int lastUsedDaysAgo = 0;
    };
    struct Period {
        std::string oid;
        std::string state; // "enable", "disable"
        std::string nameEn;
        std::string nameCn;
        long long rmb = 0;
        int paidDaysAgo = 0;
        int endDays = 0; // from now; negative: already over
        int link = 1;
        // Empty: "vip" when paid for, else "free".
        std::string type{};
        // Set: the pay time, in place of paidDaysAgo.
        std::optional<std::chrono::system_clock::time_point> paidAt{};
    };
    struct Account {
        std::string uid;
        std::string name; // empty: a guest
        std::string type;
        std::string roles;
        std::string status = "ok";
        std::string reason;
        long long score = 0;
        int endDays = 0; // from now; negative: already over
        long long allflow = 0;
        bool unlimited = false;
        std::vector<Device> devices;
        std::vector<Period> periods{};
        int createdDaysAgo = 400;
        // Set: the creation time, in place of createdDaysAgo.
        std::optional<std::chrono::system_clock::time_point> createdAt{};
        bool checkInNeeded = true;
        std::optional<std::chrono::system_clock::time_point> lastCheckIn{};
        std::string password = demoPassword;
        // Empty: "p" and the uid.
        std::string currentOid{};
    };

private:
    Account *accountOf(const std::string &token, Device *device);
    JsonValue statusOf(const Account &account, const Device &device, bool withDevices, const std::string &newToken = {}) const;
    // The named account when the password is the demo's, else the refusal's reason.
    Account *accountNamed(const std::string &name, const std::string &password, std::string *reason);
    JsonValue devicesFull(const Account &account) const;

    std::mutex m_mutex;
    std::vector<Account> m_accounts;
    long long m_nextDeviceId = 9001;
    long long m_checkIns = 0;
    long long m_nextUid = 30001;
};

} // namespace devserver
