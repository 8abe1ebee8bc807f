#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QVariantAnimation;

namespace zatra {

class ProgressRing;

// The busy button of the sign-in pages and the diagnostics panel. Its width
// follows the page's controller (an animation from 0 to 1 the page owns and
// runs forward when work starts, back when it ends): at 0 the width its page
// gives it, up to 400, shrinking linearly from there to 50 at 0.15 and
// staying 50 beyond. Above 75 wide it shows the
// label, at 75 or less a white ring. A tap calls onPressed in every state.
class LoadingButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int fullWidth = 400;
    static constexpr int busyWidth = 50;
    static constexpr int labelMinWidth = 75;

    LoadingButton(QVariantAnimation *controller, std::function<void()> onPressed, const QString &label, QWidget *parent = nullptr);

    void setLabel(const QString &label);
    // The width for a controller value, shrinking from the width at rest.
    static int widthAt(double value, int restWidth = fullWidth);
    bool showsLabel() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void follow();
    void placeContent();
    double controllerValue() const;
    bool atRest() const;

    QPointer<QVariantAnimation> m_controller;
    std::function<void()> m_onPressed;
    QLabel *m_label;
    ProgressRing *m_ring;
    int m_restWidth = fullWidth;
};

} // namespace zatra
