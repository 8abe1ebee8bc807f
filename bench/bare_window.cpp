// The yardstick for start-up: a bare Qt Widgets window of the app's size,
// built the same way, that quits once it has painted its first frame. With
// ZATRA_ENGINE_MARK_FD it marks that moment there, as zatra's engine does.
// With --stay it stays open, the yardstick for memory.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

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
            // After the paint and its flush, as zatra's engine counts it.
            QTimer::singleShot(0, [] {
                markFirstFrame();
                QCoreApplication::exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_seen = false;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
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
