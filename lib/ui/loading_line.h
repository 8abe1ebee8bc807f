#pragma once

#include <QElapsedTimer>
#include <QProgressBar>

class QTimer;

namespace zatra {

// A thin busy line: a segment that slides along it while the user can see it.
// A busy QProgressBar to whoever looks for one, but painted here: the style's
// own busy animation repaints at 60 Hz and never rests.
class LoadingLine : public QProgressBar {
    Q_OBJECT
public:
    explicit LoadingLine(int height, QWidget *parent = nullptr);

    // Whether the segment is moving now (shown and in sight).
    bool sliding() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void followSight();

    QTimer *m_timer;
    QElapsedTimer m_clock;
};

} // namespace zatra
