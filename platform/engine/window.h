#pragma once

#include <QRect>
#include <QWidget>

class QVBoxLayout;

namespace engine {

// The platform's window: a frame around one content view controller.
class Window : public QWidget {
    Q_OBJECT
public:
    explicit Window(const QRect &contentRect, QWidget *parent = nullptr);

    // Called once after the main interface has made the window.
    virtual void awakeFromNib() {}

    void setContentViewController(QWidget *controller);
    QWidget *contentViewController() const { return m_content; }
    void setFrame(const QRect &frame, bool display);

private:
    QVBoxLayout *m_layout;
    QWidget *m_content = nullptr;
};

} // namespace engine
