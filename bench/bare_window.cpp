// The yardstick for start-up: a bare Qt Widgets window of the app's size,
// built the same way, that quits once it has painted its first frame.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace {

class FirstFrameQuit : public QObject {
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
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
    label->installEventFilter(&quit);
    window.show();
    return app.exec();
}
