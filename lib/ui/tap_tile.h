#pragma once

#include <QWidget>

namespace zatra {

// The kit's tile: a light box with rounded corners that answers a tap, or
// Space/Enter while it has the keyboard's focus, with tapped; a ring in the
// theme colour shows that focus. Its contents are the subclass's or the
// caller's. Main thread only.
class TapTile : public QWidget {
    Q_OBJECT
public:
    explicit TapTile(QWidget *parent = nullptr);

Q_SIGNALS:
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};

} // namespace zatra
