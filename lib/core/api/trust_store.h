#pragma once

#include <QList>
#include <QSslCertificate>

namespace zatra {

// Adds ISRG Root X1 to the trust store of the process's default TLS
// configuration, which every API request uses. Already being there is fine;
// a certificate that cannot be read raises std::runtime_error.
void addLegacyRootCertificate();
// The certificate it adds, read on first use from any thread (start-up reads
// it ahead on a worker).
const QList<QSslCertificate> &legacyRootCertificates();

// Adds the PEM files of the installation setting "extraCaCertificates" (a
// local service's CA, say). Files that cannot be read are skipped.
void addExtraCaCertificates();

// Adds to the default trust store, keeping the system's roots; false when
// every certificate was there already. Verification itself is never relaxed.
bool addTrustedCertificates(const QList<QSslCertificate> &certificates);

} // namespace zatra
