#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace zatra {

// The one TLS client context of the node probes. Qt makes a context per
// socket, which costs more than the handshake itself; fifty probes at once
// then queue on the UI thread. This one is shared, trusts exactly what the
// API client trusts (the process's default TLS configuration: the system
// roots, read from their folder as handshakes need them, plus the legacy
// and installation roots once they were added), and
// is made again when that list changes. Peer verification is always on; the
// caller names the host. Null when OpenSSL cannot make one. UI thread.
SSL_CTX *probeTlsContext();

// A new connection over fd, sending and verifying host. Null on failure.
SSL *newProbeTls(int fd, const QString &host);

// What one TLS step gave: op's result, SSL_get_error of it, and why it failed.
struct ProbeTlsStep {
    int result = 0;
    int error = 0;
    QString message;
};

// Runs one step of ssl (SSL_connect, SSL_read, ...) on the probe threads, so
// that fifty handshakes at once use the machine's cores instead of queueing
// on the UI thread. The socket is non-blocking, so a step never waits for a
// node: a silent one holds no thread. ssl must stay untouched until the step
// completes; resumes on the calling (UI) thread.
QCoro::Task<ProbeTlsStep> runProbeTls(SSL *ssl, std::function<int(SSL *)> op);

} // namespace zatra
