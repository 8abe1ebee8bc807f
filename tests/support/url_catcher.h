#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

namespace zatra::test {

// Catches what would go to the system's URL handlers (QDesktopServices::setUrlHandler(scheme, catcher, "open")).
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

} // namespace zatra::test
