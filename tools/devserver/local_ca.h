#pragma once

#include <string>
#include <vector>

namespace devserver {

// A test CA and a loopback server certificate kept as PEM files in a state
// directory, so clients can trust one CA across runs:
// ca.pem, ca-key.pem, server.pem, server-key.pem.
class LocalCa {
public:
    explicit LocalCa(std::string stateDir);

    // Reuses the stored files while they still form a valid chain and
    // regenerates what is missing, broken or about to expire; the CA is kept
    // whenever it is still usable. Serialised across processes by a lock file.
    bool ensure(std::string *error = nullptr);

    const std::string &stateDir() const { return m_stateDir; }
    std::string caCertificatePath() const;
    std::string caKeyPath() const;
    std::string serverCertificatePath() const;
    std::string serverKeyPath() const;

    // A server certificate for names (DNS names or IP literals) signed by the
    // CA, as PEM texts; made in memory, stored nowhere. Needs a successful ensure().
    struct Issued {
        std::string certificatePem;
        std::string keyPem;
    };
    bool issueServerCertificate(const std::vector<std::string> &names, Issued *issued, std::string *error = nullptr) const;

private:
    std::string path(const char *name) const;

    std::string m_stateDir;
};

} // namespace devserver
