/*
 * Answers three unsigned GET lookups with fixed texts from CountryLookupOptions. Each path is
 * exempted from signing by an anchored pattern and then routed. Each handler captures its own copy
 * of the options, so the caller's value need not outlive the call.
 */
#include "devserver/country_lookup_service.h"

#include "devserver/dev_server.h"

namespace devserver {

void addCountryLookupRoutes(Server &server, CountryLookupOptions options)
{
    server.allowUnsigned("^/json$");
    server.allowUnsigned("^/$");
    server.allowUnsigned("^/v1/ip/country/.*$");
    server.addRoute("GET", "/json", [options](const httplib::Request &, httplib::Response &res) {
        res.set_content("{\"country\":\"" + options.jsonCountry + "\"}", "application/json");
    });
    server.addRoute("GET", "/", [options](const httplib::Request &, httplib::Response &res) {
        res.set_content(options.echoedAddress + "\n", "text/plain");
    });
    // The address after "country/" is accepted but not read, so each one gets the same code.
    server.addRoute("GET", "/v1/ip/country/.*", [options](const httplib::Request &, httplib::Response &res) {
        res.set_content(options.countryByIp + "\n", "text/plain");
    });
}

} // namespace devserver
