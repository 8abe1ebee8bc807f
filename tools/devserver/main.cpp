/*
 * Turns the command line into server options, starts the development server and keeps the process
 * alive until SIGINT or SIGTERM. The order in main() matters: stop signals are blocked before
 * threads start, a stale ready file is removed early, the demo's status nodes are bound before the
 * demo content learns their ports, and the ready file and the line on stdout appear only once the
 * server has started. Exit code 2 means bad arguments, 1 a start-up failure, and 0 a help request
 * or a stop by signal.
 */
#include "devserver/atomic_file.h"
#include "devserver/country_lookup_service.h"
#include "devserver/demo_service.h"
#include "devserver/demo_service_nodes.h"
#include "devserver/dev_server.h"
#include "devserver/host_service.h"
#include "devserver/json_reader.h"
#include "devserver/status_nodes.h"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <pthread.h>
#include <pwd.h>
#include <unistd.h>

namespace {

constexpr const char *usageText =
    "usage: zatra-devserver [--host H] [--http-port N] [--https-port N|-1] [--extra-https-port N]... "
    "[--tls-failure-port N] [--state-dir DIR] [--ready-file FILE] [--settings FILE] [--no-signature-check] [--demo]";

// options goes on to the server once main() has added the signature table; the other fields steer
// main() itself. An empty readyFile means that none is written or removed.
struct Arguments {
    devserver::ServerOptions options;
    std::string readyFile;
    std::string settingsFile;
    bool demo = false; // serve the demo content
    bool help = false;
};

// The signature table the app reads from the same installation settings
// file; a missing or broken file or key means the shared default, as in the app.
std::string signatureTableFrom(const std::string &path)
{
    const std::string fallback = devserver::defaultSignatureSubstitution;
    if (path.empty()) return fallback;
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    // Reading through rdbuf() leaves the state of in alone, so in only tells whether the open
    // worked. When it did not, nothing is parsed, error stays empty and the message below drops
    // its ": reason" part.
    const auto settings = in ? devserver::parseJson(text.str(), &error) : std::nullopt;
    if (!settings || settings->type != devserver::JsonValue::Type::Object) {
        std::fprintf(stderr, "zatra-devserver: cannot read the settings file %s%s; using the default signature table\n", path.c_str(),
                     error.empty() ? "" : (": " + error).c_str());
        return fallback;
    }
    const devserver::JsonValue *table = settings->member("signatureSubstitution");
    // A settings file without the key falls back silently; only a key with a wrong value gets a
    // warning.
    if (!table) return fallback;
    if (table->type != devserver::JsonValue::Type::String || !devserver::isValidSubstitutionTable(table->text)) {
        std::fprintf(stderr, "zatra-devserver: signatureSubstitution in %s is not eleven characters; using the default\n", path.c_str());
        return fallback;
    }
    return table->text;
}

// The whole text must be a number in range: "8080" gives 8080, while "", "80a", "+80" and "70000"
// give none. lowest is -1 for --https-port and 0 for the other ports.
std::optional<int> parsePort(std::string_view text, int lowest)
{
    int port = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc() || end != text.data() + text.size() || port < lowest || port > 65535) return std::nullopt;
    return port;
}

// Tries XDG_STATE_HOME, then HOME, then the user's entry in the password database. With only
// HOME=/home/dev set, the result is /home/dev/.local/state/zatra-devserver. It is empty when no
// source gives a directory, which main() treats as an error only if HTTPS is on.
std::string defaultStateDir()
{
    const char *state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::string(state) + "/zatra-devserver"; // relative values are invalid per XDG
    const char *home = std::getenv("HOME");
    if (!home || !home[0]) {
        const passwd *pw = getpwuid(getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    return home && home[0] ? std::string(home) + "/.local/state/zatra-devserver" : std::string();
}

// Walks argv once. A repeated option replaces its earlier value, except --extra-https-port, which
// collects them. On failure the result is empty and *error holds the reason, so error must not be
// null.
std::optional<Arguments> parseArguments(int argc, char **argv, std::string *error)
{
    Arguments args;
    bool stateDirGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            // Help ends the parsing at once: later arguments are not looked at, but a bad one
            // before it has already failed.
            args.help = true;
            return args;
        }
        if (arg == "--no-signature-check") {
            args.options.verifySignatures = false;
            continue;
        }
        if (arg == "--demo") {
            args.demo = true;
            continue;
        }
        std::string_view value;
        bool hasValue = false;
        // Splits "--http-port=8080" at the first '=', so a value may contain further ones. The
        // flags without a value were compared before this split, so "--demo=1" is refused below as
        // unknown.
        if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        // Tested before a value is fetched, so an unknown name is reported as such and does not
        // swallow the argument after it.
        if (arg != "--host" && arg != "--http-port" && arg != "--https-port" && arg != "--state-dir" && arg != "--ready-file"
            && arg != "--settings" && arg != "--extra-https-port" && arg != "--tls-failure-port") {
            *error = "unknown argument " + std::string(argv[i]);
            return std::nullopt;
        }
        // hasValue tells "--host=" from "--host": an explicit empty value must not be filled from
        // the next argument.
        if (!hasValue) {
            if (i + 1 >= argc) {
                *error = std::string(arg) + " needs a value";
                return std::nullopt;
            }
            value = argv[++i]; // taken as is, so "--https-port -1" works
        }

        if (arg == "--http-port" || arg == "--https-port" || arg == "--extra-https-port" || arg == "--tls-failure-port") {
            const bool https = arg == "--https-port";
            const std::optional<int> port = parsePort(value, https ? -1 : 0);
            if (!port) {
                *error =
                    std::string(arg) + " must be a port number 0-65535" + (https ? " or -1" : "") + ", not '" + std::string(value) + "'";
                return std::nullopt;
            }
            if (arg == "--extra-https-port") args.options.extraHttpsPorts.push_back(*port);
            else if (arg == "--tls-failure-port") args.options.tlsFailurePort = *port;
            else (https ? args.options.httpsPort : args.options.httpPort) = *port;
            continue;
        }
        // Further on, an empty settings or ready file path means that the option was not given, so
        // an empty value is refused here instead of being ignored.
        if (value.empty()) {
            *error = std::string(arg) + " must not be empty";
            return std::nullopt;
        }
        if (arg == "--host") {
            args.options.host = value;
        } else if (arg == "--state-dir") {
            // Absolute, so the CA path printed for scripts works from any directory.
            std::error_code ec;
            const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(value), ec);
            // lexically_normal() works on the text alone: "certs/../state" given in /work becomes
            // "/work/state". If no absolute path can be formed, the value stays as typed.
            args.options.stateDir = ec ? std::string(value) : absolute.lexically_normal().string();
            stateDirGiven = true;
        } else if (arg == "--settings") {
            args.settingsFile = value;
        } else {
            args.readyFile = value;
        }
    }
    if (!stateDirGiven) args.options.stateDir = defaultStateDir();
    // The environment variable counts only when --settings was not given.
    if (args.settingsFile.empty()) {
        const char *env = std::getenv("ZATRA_SETTINGS");
        if (env) args.settingsFile = env;
    }
    return args;
}

std::string jsonString(const std::string &text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

} // namespace

int main(int argc, char **argv)
{
    std::string error;
    const std::optional<Arguments> args = parseArguments(argc, argv, &error);
    if (!args) {
        std::fprintf(stderr, "zatra-devserver: %s; %s\n", error.c_str(), usageText);
        return 2;
    }
    if (args->help) {
        std::printf("%s\n", usageText);
        return 0;
    }
    // With --https-port -1 the program goes on without a state directory.
    if (args->options.httpsPort != -1 && args->options.stateDir.empty()) {
        std::fprintf(stderr, "zatra-devserver: cannot find a home directory for the state; pass --state-dir\n");
        return 1;
    }

    // Blocked before any listener thread exists, so the threads inherit the
    // mask and only sigwait() below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // A ready file left by an earlier run must not make a waiting script go early.
    if (!args->readyFile.empty()) unlink(args->readyFile.c_str());

    // A copy, because args is const and the signature table still has to be filled in.
    devserver::ServerOptions options = args->options;
    options.signatureSubstitution = signatureTableFrom(args->settingsFile);
    // The demo nodes' status services, under the same CA as the API.
    std::unique_ptr<devserver::StatusNodes> statusNodes;
    // The status nodes speak only TLS, so turning HTTPS off leaves them out as well.
    if (args->demo && options.httpsPort != -1) {
        statusNodes = std::make_unique<devserver::StatusNodes>(options.stateDir);
        std::map<std::string, int> ports;
        for (const auto &[id, host] : devserver::demoNodeHosts()) {
            devserver::StatusNodeOptions node;
            node.host = host;
            const int index = statusNodes->add(node, &error);
            if (index < 0) {
                std::fprintf(stderr, "zatra-devserver: status node %s: %s\n", host.c_str(), error.c_str());
                return 1;
            }
            // Read back from the node, so the map holds the port the socket really got, even if
            // the system chose it.
            ports[id] = statusNodes->port(size_t(index));
        }
        devserver::setDemoStatusPorts(std::move(ports));
    }
    devserver::Server server(options);
    // The demo of ./run.sh shows its ads; tests that take the demo routes go without.
    if (args->demo) devserver::addDemoRoutes(server, {.ads = true});
    // All routes are added before start(), so no request can come in ahead of its route.
    if (args->demo) devserver::addHostRoutes(server);
    if (args->demo) devserver::addCountryLookupRoutes(server);
    if (!server.start(&error)) {
        std::fprintf(stderr, "zatra-devserver: %s\n", error.c_str());
        return 1;
    }

    const std::string ca = server.caCertificatePath();
    if (!args->readyFile.empty()) {
        std::string extra;
        // Joins the ports with commas: 9001 and 9002 become "9001,9002", and no extra port leaves
        // the array in the ready file empty.
        for (const int port : server.extraHttpsPorts()) extra += (extra.empty() ? "" : ",") + std::to_string(port);
        const std::string ready = "{\"http\":" + std::to_string(server.httpPort()) + ",\"https\":" + std::to_string(server.httpsPort())
                                  + ",\"extraHttps\":[" + extra + "]" + ",\"tlsFailure\":" + std::to_string(server.tlsFailurePort())
                                  + ",\"ca\":" + jsonString(ca) + "}\n";
        // Written only after start() has succeeded, so a script that waits for the file reads
        // final port numbers.
        if (!devserver::writeFileAtomically(args->readyFile, ready, 0644, &error)) {
            std::fprintf(stderr, "zatra-devserver: %s\n", error.c_str());
            return 1;
        }
    }
    std::printf("zatra-devserver http=%d https=%d ca=%s\n", server.httpPort(), server.httpsPort(), ca.c_str());
    // stdout is usually buffered in full when it goes to a pipe, and the process now waits in
    // sigwait(); without the flush a reading script would not get the line.
    std::fflush(stdout);

    int signal = 0;
    // A stop signal that arrived during start-up stayed pending because it was blocked, so it is
    // picked up here at once. sigwait() returns zero on success.
    while (sigwait(&stopSignals, &signal) != 0) {}
    server.stop();
    if (statusNodes) statusNodes->stop();
    if (!args->readyFile.empty()) unlink(args->readyFile.c_str());
    return 0;
}
