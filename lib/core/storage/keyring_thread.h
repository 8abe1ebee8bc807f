#pragma once

#include <QString>
#include <qt6keychain/keychain.h>

#include <functional>

namespace zatra {

struct KeyringJobOutcome {
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    // What a read found.
    QString text;
};

// Every keyring job of the process runs on one thread of its own, in its own
// event loop: the Secret Service's session and key exchange then never hold
// the main thread, and libsecret's shared service always answers the loop it
// was opened from (a job started from a thread whose loop then ended once
// held every later read). make builds the job there; done then runs with its
// outcome on the application's thread. Safe from any thread while the
// application exists; the thread stops as the application object goes, and
// jobs asked after that never start.
void startKeyringJob(std::function<QKeychain::Job *()> make, std::function<void(KeyringJobOutcome)> done);

} // namespace zatra
