#pragma once

#include <QAbstractButton>
#include <QColor>

#include <optional>

namespace zatra {

// The kit's on/off switch: a rounded track with a round thumb, the theme's
// primary colour while on. A click toggles it and emits toggled; setChecked
// under a QSignalBlocker sets it quietly. Main thread only.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget *parent = nullptr);

    // The track's colour while off; none: a neutral grey.
    void setOffColor(std::optional<QColor> color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<QColor> m_offColor;
};

} // namespace zatra
