#include "connection/probe_tls.h"

#include <QFuture>
#include <QList>
#include <QPromise>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThreadPool>
#include <qcoro/qcorofuture.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace zatra {
namespace {

struct SharedContext {
    QList<QSslCertificate> trusted; // what the context was made from
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx{nullptr, SSL_CTX_free};
};

SharedContext &shared()
{
    static SharedContext context;
    return context;
}

bool addCertificate(X509_STORE *store, const QSslCertificate &certificate)
{
    const QByteArray der = certificate.toDer();
    const auto *bytes = reinterpret_cast<const unsigned char *>(der.constData());
    X509 *x509 = d2i_X509(nullptr, &bytes, der.size());
    if (!x509) return false;
    const bool added = X509_STORE_add_cert(store, x509) == 1;
    X509_free(x509);
    return added;
}

// The system's roots, loaded as the handshake needs them (as Qt does), and
// the ones the app added to Qt's default configuration on top of them.
SSL_CTX *makeContext(const QList<QSslCertificate> &trusted)
{
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return nullptr;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // A node that closes without close_notify has still sent its whole answer.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // The roots' folder only, each root read by its subject's hash when a
    // handshake needs it, as Qt reads them for the API client; the default
    // paths also read the bundle file, every root parsed at once and kept
    // for the process's life (about 1 MB).
    const char *folder = std::getenv(X509_get_default_cert_dir_env());
    SSL_CTX_load_verify_dir(ctx, folder && *folder ? folder : X509_get_default_cert_dir());
    X509_STORE *store = SSL_CTX_get_cert_store(ctx);
    for (const QSslCertificate &certificate : trusted) addCertificate(store, certificate);
    ERR_clear_error(); // a root that is there twice is no failure
    return ctx;
}

} // namespace

SSL_CTX *probeTlsContext()
{
    SharedContext &context = shared();
    const QList<QSslCertificate> trusted = QSslConfiguration::defaultConfiguration().caCertificates();
    if (!context.ctx || trusted != context.trusted) {
        context.ctx.reset(makeContext(trusted));
        context.trusted = trusted;
    }
    return context.ctx.get();
}

SSL *newProbeTls(int fd, const QString &host)
{
    SSL_CTX *ctx = probeTlsContext();
    SSL *ssl = ctx ? SSL_new(ctx) : nullptr;
    if (!ssl) return nullptr;
    const QByteArray name = host.toUtf8();
    if (SSL_set_fd(ssl, fd) != 1 || SSL_set_tlsext_host_name(ssl, name.constData()) != 1 || SSL_set1_host(ssl, name.constData()) != 1) {
        SSL_free(ssl);
        return nullptr;
    }
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return ssl;
}

namespace {

// Why the last step of ssl failed: the certificate's verdict when it was
// refused, else this thread's OpenSSL error queue.
QString probeTlsError(SSL *ssl)
{
    const long verdict = ssl ? SSL_get_verify_result(ssl) : X509_V_OK;
    if (verdict != X509_V_OK) return QString::fromUtf8(X509_verify_cert_error_string(verdict));
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (!code) return QStringLiteral("The TLS connection failed");
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromUtf8(text);
}

QThreadPool &probeThreads()
{
    static QThreadPool *pool = [] {
        auto *threads = new QThreadPool;
        threads->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        threads->setExpiryTimeout(10000);
        return threads;
    }();
    return *pool;
}

} // namespace

QCoro::Task<ProbeTlsStep> runProbeTls(SSL *ssl, std::function<int(SSL *)> op)
{
    // Shared: the pool takes copyable work only.
    auto promise = std::make_shared<QPromise<ProbeTlsStep>>();
    QFuture<ProbeTlsStep> future = promise->future();
    probeThreads().start([ssl, op = std::move(op), promise] {
        promise->start();
        ERR_clear_error(); // the queue is this thread's
        ProbeTlsStep step;
        step.result = op(ssl);
        if (step.result <= 0) {
            step.error = SSL_get_error(ssl, step.result);
            if (step.error != SSL_ERROR_WANT_READ && step.error != SSL_ERROR_WANT_WRITE && step.error != SSL_ERROR_ZERO_RETURN)
                step.message = probeTlsError(ssl);
        }
        ERR_clear_error();
        promise->addResult(step);
        promise->finish();
    });
    const ProbeTlsStep step = co_await future;
    co_return step;
}

} // namespace zatra
