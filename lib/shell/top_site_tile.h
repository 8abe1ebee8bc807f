#pragma once

#include <QJsonObject>
#include <QUrl>
#include <QWidget>

namespace zatra {

class ProgressRing;

// One site of the top-sites grid: its logo from the image loader (a ring
// while it loads, nothing when it fails), its title below in three lines'
// room. A tile with a link opens it in the browser on a tap; one without
// keeps the ordinary cursor and ignores taps.
class TopSiteTile : public QWidget {
    Q_OBJECT
public:
    static constexpr int tileWidth = 90;
    static constexpr int logoHeight = 80;

    explicit TopSiteTile(const QJsonObject &item, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QString m_link;
    QString m_title;
};

// The logo area of a tile: follows one address in the image loader.
class SiteLogo : public QWidget {
    Q_OBJECT
public:
    explicit SiteLogo(const QString &address, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void follow();
    void centreRing();

    QUrl m_url;
    ProgressRing *m_ring = nullptr;
};

} // namespace zatra
