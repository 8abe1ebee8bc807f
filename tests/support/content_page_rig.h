#pragma once

#include "support/api_test_server.h"
#include "support/url_catcher.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <memory>
#include <string>

namespace zatra {
class AppRoot;
class Navigator;
} // namespace zatra

namespace zatra::test {

// The children of that type and object name below page that are shown now, in creation order.
template<typename W>
QList<W *> visibleIn(const QWidget *page, const QString &name)
{
    QList<W *> found;
    for (W *widget : page->findChildren<W *>(name))
        if (widget->isVisible()) found.append(widget);
    return found;
}

// A shown app root past start-up on home, with the shell's pages and the real
// services against a devserver over TLS that carries the demo routes; web and
// mail links land in urls. Make one per test.
class ContentPageRig {
public:
    ContentPageRig();
    ~ContentPageRig();

    bool start(QString *error);
    AppRoot *root() const { return m_root; }
    Navigator *navigator() const;
    devserver::Server &server() { return m_api->server(); }
    QString base() const { return m_api->httpsBase(); }

    // Plays the list as the service sends a feed ({"data": "<list>"}) on path, unsigned.
    void scriptFeed(const std::string &path, const std::string &listJson, std::chrono::milliseconds delay = {});
    // Sets these remote values as an applied configuration does, without the
    // loads that follow one.
    void setRemote(const QJsonObject &kv);
    // Pushes the route over home and gives its page once on top.
    QWidget *open(const QString &route, const QVariantMap &extra = {});

    UrlCatcher urls;

private:
    AppRoot *m_root = nullptr;
    std::unique_ptr<ApiTestServer> m_api;
};

} // namespace zatra::test
