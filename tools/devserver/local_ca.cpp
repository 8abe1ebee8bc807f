/*
 * Keeps a small certificate authority and a TLS certificate for localhost as PEM files in a state
 * directory, and issues further server certificates from that authority. LocalCa::ensure works
 * under a file lock: it reads what is there, checks it and replaces whatever is missing,
 * mismatched or close to expiry. A new authority always brings a new server certificate with it.
 * issueServerCertificate needs the authority that ensure leaves on disk and hands its result back
 * as PEM text. Failures are reported as false plus an optional message.
 */
#include "devserver/local_ca.h"

#include "devserver/atomic_file.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace devserver {

namespace {

constexpr const char *caName = "Zatra Local Test CA";
constexpr long caValidityDays = 3650;
constexpr long serverValidityDays = 825; // Apple clients reject TLS server certificates that live longer
constexpr long renewMarginDays = 30;     // renew early so a long-running server never serves an expired one
constexpr long backdateSeconds = 3600;   // tolerate clocks that lag behind this machine's

// Turns an OpenSSL free function into a unique_ptr deleter. The function is a template argument
// and takes no storage, so the smart pointers stay as small as raw ones.
template<auto Free>
struct Deleter {
    template<typename T>
    void operator()(T *p) const
    {
        Free(p);
    }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

// Adds the oldest queued OpenSSL error, normally the root cause, and empties the rest of the queue
// so that it cannot turn up in a later, unrelated message.
std::string opensslError(const std::string &what)
{
    std::string message = what;
    if (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        message += ": ";
        message += buffer;
    }
    ERR_clear_error();
    return message;
}

// Unreadable or missing files simply mean "regenerate", so their errors are dropped.
X509Ptr readCertificate(const std::string &path)
{
    BioPtr bio(BIO_new_file(path.c_str(), "r"));
    X509Ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    ERR_clear_error();
    return cert;
}

KeyPtr readKey(const std::string &path)
{
    BioPtr bio(BIO_new_file(path.c_str(), "r"));
    KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    ERR_clear_error();
    return key;
}

// The moment up to which a certificate must still be valid to be kept. One issued for 825 days is
// therefore replaced from about day 795 on.
time_t renewalDeadline() { return std::time(nullptr) + renewMarginDays * 24 * 3600; }

// Null arguments are expected, since readCertificate and readKey return null for files they cannot
// use. The key must belong to the certificate, which catches a pair left half written.
bool caUsable(X509 *cert, EVP_PKEY *key)
{
    if (!cert || !key) return false;
    time_t deadline = renewalDeadline();
    // X509_check_ca has other non-zero results for weaker kinds of CA certificate, so only 1 will
    // do. X509_self_signed also verifies the signature here. The time comparisons return 0 on an
    // error, which fails both the "< 0" and the "> 0" test.
    const bool usable = X509_check_private_key(cert, key) == 1 && X509_check_ca(cert) == 1 && X509_self_signed(cert, 1) == 1
                        && X509_cmp_current_time(X509_get0_notBefore(cert)) < 0 && X509_cmp_time(X509_get0_notAfter(cert), &deadline) > 0;
    ERR_clear_error();
    return usable;
}

// Verified the way a TLS client would, at the renewal deadline, so an
// expiring certificate counts as unusable too.
bool serverUsable(X509 *cert, EVP_PKEY *key, X509 *ca)
{
    if (!cert || !key || !ca || X509_check_private_key(cert, key) != 1) {
        ERR_clear_error();
        return false;
    }
    StorePtr store(X509_STORE_new());
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    // The given CA is the one trust anchor in the store, so a server certificate signed by an
    // earlier CA does not verify.
    if (!store || !ctx || X509_STORE_add_cert(store.get(), ca) != 1 || X509_STORE_CTX_init(ctx.get(), store.get(), cert, nullptr) != 1) {
        ERR_clear_error();
        return false;
    }
    X509_VERIFY_PARAM *param = X509_STORE_CTX_get0_param(ctx.get());
    X509_VERIFY_PARAM_set_time(param, renewalDeadline());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    // Length 0 tells OpenSSL to measure the string itself. The name then becomes part of what
    // X509_verify_cert checks.
    X509_VERIFY_PARAM_set1_host(param, "localhost", 0);
    // The addresses are samples from the list that ensure puts into the certificate, including its
    // last one, 127.0.0.16. If that list grows, add the new last address here too; otherwise a
    // certificate already on disk still passes and is kept without the new addresses.
    const bool verified = X509_verify_cert(ctx.get()) == 1 && X509_check_ip_asc(cert, "127.0.0.1", 0) == 1
                          && X509_check_ip_asc(cert, "127.0.0.16", 0) == 1 && X509_check_ip_asc(cert, "::1", 0) == 1;
    ERR_clear_error();
    return verified;
}

KeyPtr generateKey(std::string *error)
{
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key && error) *error = opensslError("cannot generate a key");
    return key;
}

// issuer/issuerKey null: self-signed.
X509Ptr issueCertificate(EVP_PKEY *key, const char *commonName, long days, X509 *issuer, EVP_PKEY *issuerKey,
                         const std::vector<std::pair<int, const char *>> &extensions, std::string *error)
{
    // Must run straight after the failing call, because it takes the reason from OpenSSL's error
    // queue. The empty pointer it returns is the failure result.
    auto fail = [&] {
        if (error) *error = opensslError(std::string("cannot issue the certificate for ") + commonName);
        return X509Ptr();
    };

    X509Ptr cert(X509_new());
    BnPtr serial(BN_new());
    // A serial number may take at most 20 bytes and must be positive. With 159 random bits the top
    // bit of the 20th byte stays clear, so no extra sign byte is needed.
    if (!cert || !serial || X509_set_version(cert.get(), X509_VERSION_3) != 1
        || BN_rand(serial.get(), 159, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1
        || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()))
        || !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -backdateSeconds)
        || !X509_time_adj_ex(X509_getm_notAfter(cert.get()), int(days), 0, nullptr))
        return fail();

    X509_NAME *name = X509_get_subject_name(cert.get());
    // The subject has to be filled in first, because a self-signed certificate uses the same name
    // as its issuer.
    if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0) != 1
        || X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name) != 1 || X509_set_pubkey(cert.get(), key) != 1)
        return fail();

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context lets extension values refer to certificates: "hash" is computed from the
    // subject's public key and "keyid" is taken from the issuer. The public key must therefore be
    // set before the extensions are built.
    X509V3_set_ctx(&ctx, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    for (const auto &[nid, value] : extensions) {
        ExtPtr extension(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
        // X509_add_ext stores a copy, so the local extension is still ours to free.
        if (!extension || X509_add_ext(cert.get(), extension.get(), -1) != 1) return fail();
    }

    // Signing comes last because the signature covers the names, dates, key and extensions; a
    // later change would invalidate it. X509_sign returns the signature's size, not 1, hence the
    // test for a positive result.
    if (X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) <= 0) return fail();
    return cert;
}

// Encodes into memory before the file is touched, so a failed encoding leaves the existing file as
// it was. writeToBio follows OpenSSL's convention and returns 1 on success.
bool writePem(const std::string &path, mode_t mode, std::string *error, auto writeToBio)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || writeToBio(bio.get()) != 1) {
        if (error) *error = opensslError("cannot encode " + path);
        return false;
    }
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return writeFileAtomically(path, std::string(data, size_t(size)), mode, error);
}

// The bytes belong to the BIO and go away with it, so they are copied into a string.
std::string pemText(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, size_t(size));
}

// "DNS:a,IP:127.0.0.1" for the names, each by its form.
std::string subjectAltNames(const std::vector<std::string> &names)
{
    std::string list;
    for (const std::string &name : names) {
        unsigned char address[16];
        // inet_pton returns 1 only for a complete address literal, and 16 bytes hold either
        // family. Anything else counts as a DNS name.
        const bool ip = inet_pton(AF_INET, name.c_str(), address) == 1 || inet_pton(AF_INET6, name.c_str(), address) == 1;
        // The names "dev.test" and "::1" give "DNS:dev.test,IP:::1".
        list += (list.empty() ? "" : ",") + std::string(ip ? "IP:" : "DNS:") + name;
    }
    return list;
}

bool writeCertificate(const std::string &path, X509 *cert, std::string *error)
{
    return writePem(path, 0644, error, [cert](BIO *bio) { return PEM_write_bio_X509(bio, cert); });
}

bool writeKey(const std::string &path, EVP_PKEY *key, std::string *error)
{
    // The null cipher stores the key unencrypted, so it can be loaded without a passphrase. The
    // file mode is what keeps it to the owner, unlike the certificate, which others may read.
    return writePem(path, 0600, error,
                    [key](BIO *bio) { return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
}

// Holds an exclusive flock on the state directory's lock file, so two
// servers starting together do not both generate and mix their files.
class DirectoryLock {
public:
    // An flock lasts as long as a descriptor for the same open file exists. O_CLOEXEC keeps a
    // program started meanwhile from inheriting the descriptor and with it the lock.
    explicit DirectoryLock(const std::string &path) : m_fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (m_fd < 0) return;
        // Blocks until the other holder is done. A signal can interrupt the wait, which is no
        // failure, so only other errors give up.
        while (flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                close(m_fd);
                m_fd = -1;
                return;
            }
        }
    }
    ~DirectoryLock()
    {
        if (m_fd >= 0) close(m_fd); // releases the lock
    }
    // A copy would close the same descriptor a second time and release the lock early.
    DirectoryLock(const DirectoryLock &) = delete;
    DirectoryLock &operator=(const DirectoryLock &) = delete;

    bool locked() const { return m_fd >= 0; }

private:
    int m_fd;
};

} // namespace

LocalCa::LocalCa(std::string stateDir) : m_stateDir(std::move(stateDir)) {}

std::string LocalCa::path(const char *name) const { return (std::filesystem::path(m_stateDir) / name).string(); }

std::string LocalCa::caCertificatePath() const { return path("ca.pem"); }
std::string LocalCa::caKeyPath() const { return path("ca-key.pem"); }
std::string LocalCa::serverCertificatePath() const { return path("server.pem"); }
std::string LocalCa::serverKeyPath() const { return path("server-key.pem"); }

// Can be called at every start: files that pass the checks stay untouched, so clients that already
// trust ca.pem go on working. A failure part way may leave some files replaced, and the next call
// sorts that out.
bool LocalCa::ensure(std::string *error)
{
    if (m_stateDir.empty()) {
        if (error) *error = "no state directory given for the local CA";
        return false;
    }

    namespace fs = std::filesystem;
    std::error_code ec;
    // The result is true only if this call made the directory. One that already existed keeps the
    // permissions its owner gave it.
    const bool created = fs::create_directories(m_stateDir, ec);
    if (ec || !fs::is_directory(m_stateDir, ec)) {
        if (error) *error = "cannot create state directory " + m_stateDir + ": " + (ec ? ec.message() : "not a directory");
        return false;
    }
    if (created) fs::permissions(m_stateDir, fs::perms::owner_all, ec); // it will hold private keys

    // Held until the function returns and taken before the first read. A second server waits here,
    // then finds the first one's files and uses them instead of generating its own.
    DirectoryLock lock(path(".lock"));
    if (!lock.locked()) {
        if (error) *error = "cannot lock state directory " + m_stateDir + ": " + std::strerror(errno);
        return false;
    }

    X509Ptr caCert = readCertificate(caCertificatePath());
    KeyPtr caKey = readKey(caKeyPath());
    bool caRenewed = false;
    if (!caUsable(caCert.get(), caKey.get())) {
        caKey = generateKey(error);
        if (!caKey) return false;
        // pathlen:0 lets this CA sign server certificates but no further CAs. Its key identifier
        // is needed below, where "keyid:always" makes issuing fail if the issuer has none.
        caCert = issueCertificate(caKey.get(), caName, caValidityDays, nullptr, nullptr,
                                  {{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                                   {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                   {NID_subject_key_identifier, "hash"}},
                                  error);
        // Key first: a crash in between leaves a mismatched pair, which the next run replaces.
        if (!caCert || !writeKey(caKeyPath(), caKey.get(), error) || !writeCertificate(caCertificatePath(), caCert.get(), error))
            return false;
        caRenewed = true;
    }

    X509Ptr serverCert = readCertificate(serverCertificatePath());
    KeyPtr serverKey = readKey(serverKeyPath());
    // A server certificate from the replaced CA could not be verified against the new one, so a
    // renewed CA forces a new one without a look at the old.
    if (caRenewed || !serverUsable(serverCert.get(), serverKey.get(), caCert.get())) {
        serverKey = generateKey(error);
        if (!serverKey) return false;
        serverCert = issueCertificate(
            serverKey.get(), "localhost", serverValidityDays, caCert.get(), caKey.get(),
            {{NID_basic_constraints, "critical,CA:FALSE"},
             {NID_key_usage, "critical,digitalSignature"},
             {NID_ext_key_usage, "serverAuth"},
             {NID_subject_alt_name,
              "DNS:localhost,IP:127.0.0.1,IP:::1,IP:127.0.0.2,IP:127.0.0.3,IP:127.0.0.4,IP:127.0.0.5,IP:127.0.0.6,IP:127.0.0.7,IP:127.0.0."
              "8,IP:127.0.0.9,IP:127.0.0.10,IP:127.0.0.11,IP:127.0.0.12,IP:127.0.0.13,IP:127.0.0.14,IP:127.0.0.15,IP:127.0.0.16"},
             {NID_subject_key_identifier, "hash"},
             {NID_authority_key_identifier, "keyid:always"}},
            error);
        // Key first here as well: if the second write fails, the pair no longer matches and
        // serverUsable refuses it on the next run.
        if (!serverCert || !writeKey(serverKeyPath(), serverKey.get(), error)
            || !writeCertificate(serverCertificatePath(), serverCert.get(), error))
            return false;
    }
    return true;
}

// Writes no file; certificate and key exist only in *issued, which must not be null. Run ensure
// first, since a missing or expiring CA is an error here and is not renewed.
bool LocalCa::issueServerCertificate(const std::vector<std::string> &names, Issued *issued, std::string *error) const
{
    // names.front() below needs at least one entry.
    if (names.empty()) {
        if (error) *error = "a server certificate needs a name";
        return false;
    }
    X509Ptr caCert = readCertificate(caCertificatePath());
    KeyPtr caKey = readKey(caKeyPath());
    if (!caUsable(caCert.get(), caKey.get())) {
        if (error) *error = "no usable CA in " + m_stateDir;
        return false;
    }
    KeyPtr key = generateKey(error);
    if (!key) return false;
    // Must stay a named variable: the extension list holds only a pointer to its characters until
    // the certificate is built.
    const std::string altNames = subjectAltNames(names);
    // The first name is also the common name, but all names go into the alternative names, which
    // is where TLS clients look.
    X509Ptr cert = issueCertificate(key.get(), names.front().c_str(), serverValidityDays, caCert.get(), caKey.get(),
                                    {{NID_basic_constraints, "critical,CA:FALSE"},
                                     {NID_key_usage, "critical,digitalSignature"},
                                     {NID_ext_key_usage, "serverAuth"},
                                     {NID_subject_alt_name, altNames.c_str()},
                                     {NID_subject_key_identifier, "hash"},
                                     {NID_authority_key_identifier, "keyid:always"}},
                                    error);
    if (!cert) return false;
    BioPtr certBio(BIO_new(BIO_s_mem()));
    BioPtr keyBio(BIO_new(BIO_s_mem()));
    if (!certBio || !keyBio || PEM_write_bio_X509(certBio.get(), cert.get()) != 1
        || PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        if (error) *error = opensslError("cannot encode the certificate for " + names.front());
        return false;
    }
    // Filled only after both encodings have succeeded, so on failure the caller's structure is
    // unchanged.
    issued->certificatePem = pemText(certBio.get());
    issued->keyPem = pemText(keyBio.get());
    return true;
}

} // namespace devserver
