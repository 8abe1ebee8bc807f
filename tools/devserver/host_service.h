#pragma once

#include <string>
#include <vector>

namespace devserver {

class Server;

// What the service answers to host discovery.
struct HostServiceOptions {
    std::vector<std::string> reportedHubs;    // "hub" of the domain report's reply
    std::vector<std::string> reportedNeedles; // "needle" of that reply
    std::vector<std::string> backupHosts;     // the list served at /backup/hosts
    std::string storageKey;                   // base64 of the app's 32-byte stored-value key; empty: the built-in one
    std::string markerWord;                   // empty: the built-in one
};

// GET /light/link answers {"mark": 1}; POST /api/v2/domain/report answers
// "ok" with the options' lists (the server records every report); GET
// /backup/hosts is a backup page carrying backupHosts. Scripts per port make
// a host answer without "mark", hang or fail. Call before the server starts.
void addHostRoutes(Server &server, HostServiceOptions options = {});

// The stored-value form of text without padding: base64 of a fresh 16-byte
// IV and base64 of the AES-256-CTR cipher text; empty on a bad key.
std::string encipherForApp(const std::string &text, const std::string &storageKey = {});
// An HTML page that carries the hosts, "|"-joined and enciphered, between the
// base64 forms of the marker words.
std::string backupPageBody(const std::vector<std::string> &hosts, const std::string &storageKey = {}, const std::string &markerWord = {});

inline constexpr const char *builtInStorageKey = "N+BN6jGazvjQ1YWGba3tv9cLuRden25FMn0L87a2MqE=";
inline constexpr const char *builtInMarkerWord = "zatrahubs";

} // namespace devserver
