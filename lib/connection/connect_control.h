#pragma once

#include "connection/connect_button.h"

#include <QAbstractButton>
#include <QPixmap>

namespace zatra {

// The connection image in the middle of the ring, drawn at the ring's opacity.
class ConnectionImage : public QWidget {
    Q_OBJECT
public:
    static constexpr int side = 92;

    explicit ConnectionImage(QWidget *parent = nullptr);

    // An asset path ("assets/images/…"); a missing file shows nothing.
    void setImage(const QString &assetPath);
    QString image() const { return m_path; }
    void setOpacity(qreal opacity);
    qreal opacity() const { return m_opacity; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_path;
    QPixmap m_pixmap;
    qreal m_opacity = 1;
};

// The home page's round connect control: a 150-pixel white disc holding the
// ring and the connection image, glowing in the ring's colour while
// connected. Only a press inside the disc counts.
class ConnectControl : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int diameter = 150;
    static constexpr int glowWidth = 18;

    explicit ConnectControl(QWidget *parent = nullptr);

    ConnectButton *ring() const { return m_ring; }
    ConnectionImage *image() const { return m_image; }
    // None: no glow.
    void setGlow(const std::optional<QColor> &color);
    std::optional<QColor> glow() const { return m_glow; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    ConnectionImage *m_image;
    ConnectButton *m_ring;
    std::optional<QColor> m_glow;
};

} // namespace zatra
