#pragma once

#include <string>

namespace devserver {

class Server;

// What the three public country lookups answer, each taken unsigned.
struct CountryLookupOptions {
    std::string jsonCountry = "US";          // GET /json: {"country": jsonCountry}
    std::string echoedAddress = "127.0.0.1"; // GET /: the caller's address as text
    std::string countryByIp = "US";          // GET /v1/ip/country/<address>: the code as text
};

// The lookups on every listener; tests script a path to fail, hang or answer
// malformed. Call before the server starts.
void addCountryLookupRoutes(Server &server, CountryLookupOptions options = {});

} // namespace devserver
