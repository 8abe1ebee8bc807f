#pragma once

#include <QJsonObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>

namespace zatra {

// The three public lookup services of the installation setting
// "countryLookup" (https base addresses) and the time limit of each request.
struct CountryLookupSettings {
    QString json;        // "/json" answers {"country": code}
    QString ipEcho;      // "/" answers the caller's address as text
    QString countryByIp; // "/v1/ip/country/<address>" answers a code as text
    std::chrono::milliseconds timeLimit{5000};

    // The setting's values; a missing or unusable one takes its default.
    static CountryLookupSettings fromInstallation();
};

// Looks up the country of the machine's public address and applies it with
// setCountryCode; does nothing while the tunnel is up, since the address
// would be the node's. Never fails: every failure is the empty result, which
// changes nothing. UI thread.
QCoro::Task<> detectCountry();

// A heartbeat reply's "country_code", applied while the tunnel is down and
// the country is detected rather than picked.
void applyHeartbeatCountry(const QJsonObject &reply);

} // namespace zatra
