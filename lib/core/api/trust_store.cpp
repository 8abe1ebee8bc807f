/*
 * Extends the process-wide default TLS configuration with CA certificates from two sources: a root
 * built in as PEM text and files named by an installation setting. Both paths end in one merge
 * step that drops null and duplicate certificates and writes the default configuration back only
 * when something new remains. The sources differ on failure: an unreadable built-in root raises,
 * while an unreadable file adds nothing. As the default serves new connections, both additions
 * belong before the first request.
 */
#include "core/api/trust_store.h"

#include "base/install_settings.h"
#include "core/api/api_constants.h"

#include <QJsonArray>
#include <QSslConfiguration>

#include <stdexcept>

namespace zatra {
namespace {

// ISRG Root X1, the public root certificate of Let's Encrypt.
const char legacyRootPem[] = "-----BEGIN CERTIFICATE-----\n"
                             "MIIFazCCA1OgAwIBAgIRAIIQz7DSQONZRGPgu2OCiwAwDQYJKoZIhvcNAQELBQAw\n"
                             "TzELMAkGA1UEBhMCVVMxKTAnBgNVBAoTIEludGVybmV0IFNlY3VyaXR5IFJlc2Vh\n"
                             "cmNoIEdyb3VwMRUwEwYDVQQDEwxJU1JHIFJvb3QgWDEwHhcNMTUwNjA0MTEwNDM4\n"
                             "WhcNMzUwNjA0MTEwNDM4WjBPMQswCQYDVQQGEwJVUzEpMCcGA1UEChMgSW50ZXJu\n"
                             "ZXQgU2VjdXJpdHkgUmVzZWFyY2ggR3JvdXAxFTATBgNVBAMTDElTUkcgUm9vdCBY\n"
                             "MTCCAiIwDQYJKoZIhvcNAQEBBQADggIPADCCAgoCggIBAK3oJHP0FDfzm54rVygc\n"
                             "h77ct984kIxuPOZXoHj3dcKi/vVqbvYATyjb3miGbESTtrFj/RQSa78f0uoxmyF+\n"
                             "0TM8ukj13Xnfs7j/EvEhmkvBioZxaUpmZmyPfjxwv60pIgbz5MDmgK7iS4+3mX6U\n"
                             "A5/TR5d8mUgjU+g4rk8Kb4Mu0UlXjIB0ttov0DiNewNwIRt18jA8+o+u3dpjq+sW\n"
                             "T8KOEUt+zwvo/7V3LvSye0rgTBIlDHCNAymg4VMk7BPZ7hm/ELNKjD+Jo2FR3qyH\n"
                             "B5T0Y3HsLuJvW5iB4YlcNHlsdu87kGJ55tukmi8mxdAQ4Q7e2RCOFvu396j3x+UC\n"
                             "B5iPNgiV5+I3lg02dZ77DnKxHZu8A/lJBdiB3QW0KtZB6awBdpUKD9jf1b0SHzUv\n"
                             "KBds0pjBqAlkd25HN7rOrFleaJ1/ctaJxQZBKT5ZPt0m9STJEadao0xAH0ahmbWn\n"
                             "OlFuhjuefXKnEgV4We0+UXgVCwOPjdAvBbI+e0ocS3MFEvzG6uBQE3xDk3SzynTn\n"
                             "jh8BCNAw1FtxNrQHusEwMFxIt4I7mKZ9YIqioymCzLq9gwQbooMDQaHWBfEbwrbw\n"
                             "qHyGO0aoSCqI3Haadr8faqU9GY/rOPNk3sgrDQoo//fb4hVC1CLQJ13hef4Y53CI\n"
                             "rU7m2Ys6xt0nUW7/vGT1M0NPAgMBAAGjQjBAMA4GA1UdDwEB/wQEAwIBBjAPBgNV\n"
                             "HRMBAf8EBTADAQH/MB0GA1UdDgQWBBR5tFnme7bl5AFzgAiIyBpY9umbbjANBgkq\n"
                             "hkiG9w0BAQsFAAOCAgEAVR9YqbyyqFDQDLHYGmkgJykIrGF1XIpu+ILlaS/V9lZL\n"
                             "ubhzEFnTIZd+50xx+7LSYK05qAvqFyFWhfFQDlnrzuBZ6brJFe+GnY+EgPbk6ZGQ\n"
                             "3BebYhtF8GaV0nxvwuo77x/Py9auJ/GpsMiu/X1+mvoiBOv/2X/qkSsisRcOj/KK\n"
                             "NFtY2PwByVS5uCbMiogziUwthDyC3+6WVwW6LLv3xLfHTjuCvjHIInNzktHCgKQ5\n"
                             "ORAzI4JMPJ+GslWYHb4phowim57iaztXOoJwTdwJx4nLCgdNbOhdjsnvzqvHu7Ur\n"
                             "TkXWStAmzOVyyghqpZXjFaH3pO3JLF+l+/+sKAIuvtd7u+Nxe5AW0wdeRlN8NwdC\n"
                             "jNPElpzVmbUq4JUagEiuTDkHzsxHpFKVK7q4+63SM1N95R1NbdWhscdCb+ZAJzVc\n"
                             "oyi3B43njTOQ5yOf+1CceWxG1bQVs5ZufpsMljq4Ui0/1lvh+wjChP4kqKOJ2qxq\n"
                             "4RgqsahDYVvTH9w7jXbyLeiNdd8XM2w9U/t7y0Ff/9yi0GE44Za4rF2LN9d11TPA\n"
                             "mRGunUHBcnWEvgJBQl9nJEiU0Zsnvgc/ubhPgXRR4Xq37Z0j4r7g1SgEEzwxA57d\n"
                             "emyPxgcYxn/eR44/KJ4EBs+lVDR3veyJm+kXQ99b21/+jh5Xos1AnX5iItreGCc=\n"
                             "-----END CERTIFICATE-----\n";

} // namespace

// Works on a copy of the default configuration, so nothing takes effect until the copy is set
// again. Reading, extending and setting are separate steps: two overlapping calls could each start
// from the same default, and the later one would drop the other's additions.
bool addTrustedCertificates(const QList<QSslCertificate> &certificates)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    const QList<QSslCertificate> trusted = config.caCertificates();
    QList<QSslCertificate> added;
    for (const QSslCertificate &certificate : certificates) {
        // The check against added catches repeats within the argument, which trusted cannot show
        // because it was read before the loop. Given A, A and a null certificate with A not yet
        // present, added ends up holding A once.
        if (certificate.isNull() || trusted.contains(certificate) || added.contains(certificate)) continue;
        added.append(certificate);
    }
    if (added.isEmpty()) return false;
    // Added, not set: the system's roots keep loading on demand. Reading them
    // all up front instead cost every launch some 150 ms.
    config.addCaCertificates(added);
    // Sockets that already took their configuration keep the old one; only later ones see the
    // addition.
    QSslConfiguration::setDefaultConfiguration(config);
    return true;
}

// Does not report a failed parse: fromData then gives an empty list, which is kept for the rest of
// the process like a good one. Callers must check the content themselves.
const QList<QSslCertificate> &legacyRootCertificates()
{
    // Read once; a second thread asking meanwhile waits for the first. Never
    // destroyed: at exit the TLS backend that frees it may be gone already.
    static const auto *certificates = new QList<QSslCertificate>(QSslCertificate::fromData(QByteArray(legacyRootPem), QSsl::Pem));
    return *certificates;
}

void addLegacyRootCertificate()
{
    const QList<QSslCertificate> &certificates = legacyRootCertificates();
    // The size is tested first because first() must not be called on an empty list.
    if (certificates.size() != 1 || certificates.first().isNull()) throw std::runtime_error("the legacy root certificate cannot be read");
    addTrustedCertificates(certificates);
}

void addExtraCaCertificates()
{
    // A missing setting or one that is not an array turns into an empty array here, so nothing is
    // added.
    const QJsonArray paths = platform::InstallSettings::instance().value(api::setting::extraCaCertificates).toArray();
    QList<QSslCertificate> certificates;
    for (const QJsonValue &path : paths) {
        // One file may hold several certificates and all of them are taken: a bundle of three plus
        // an unreadable file gives three. Entries that are not text are passed over.
        if (path.isString()) certificates += QSslCertificate::fromPath(path.toString(), QSsl::Pem);
    }
    if (!certificates.isEmpty()) addTrustedCertificates(certificates);
}

} // namespace zatra
