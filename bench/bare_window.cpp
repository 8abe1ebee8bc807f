// The yardstick for start-up: a bare Qt Widgets window of the app's size,
// built the same way, that quits once it has painted its first frame. With
// ZATRA_ENGINE_MARK_FD it marks that moment there, as zatra's engine does.
// With --stay it stays open, the yardstick for memory. Built with
// ZATRA_BARE_WITH_LIBS (bench_libs_window), it first does what costs the app
// the keyring, TLS and ICU libraries: one keyring read, the TLS backend and
// its CA store, a collation in Chinese; the difference to the bare window is
// what those libraries alone cost.
#include "engine/display_sync.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#if defined(ZATRA_BARE_WITH_LIBS)
#include <QCollator>
#include <QEventLoop>
#include <QSslConfiguration>
#include <QSslSocket>
#include <qt6keychain/keychain.h>
#endif

#include <cstring>

#include <unistd.h>

namespace {

void markFirstFrame()
{
    bool ok = false;
    const int fd = qEnvironmentVariableIntValue("ZATRA_ENGINE_MARK_FD", &ok);
    if (!ok || fd < 3) return;
    const char line[] = "first-frame\n";
    const ssize_t written = ::write(fd, line, std::strlen(line));
    (void)written;
}

class FirstFrameQuit : public QObject {
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            // After the paint and its flush, once the display has it, as zatra's engine counts it.
            QTimer::singleShot(0, [] {
                engine::DisplayProbe::send().await();
                markFirstFrame();
                QCoreApplication::exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_seen = false;
};

#if defined(ZATRA_BARE_WITH_LIBS)
void touchLibraries()
{
    QSslSocket::supportsSsl();
    (void)QSslConfiguration::defaultConfiguration().caCertificates().size();
    (void)QCollator(QLocale(QLocale::Chinese, QLocale::China)).compare(QStringLiteral("a"), QStringLiteral("b"));
    QKeychain::ReadPasswordJob job(QStringLiteral("zatra-bench"));
    job.setAutoDelete(false);
    job.setKey(QStringLiteral("deviceID"));
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
}
#endif

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
#if defined(ZATRA_BARE_WITH_LIBS)
    touchLibraries();
#endif
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare"));
    window.setFixedSize(420, 720);
    auto *layout = new QVBoxLayout(&window);
    auto *label = new QLabel(QStringLiteral("Bare"), &window);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    FirstFrameQuit quit;
    if (!app.arguments().contains(QStringLiteral("--stay"))) label->installEventFilter(&quit);
    window.show();
    return app.exec();
}
