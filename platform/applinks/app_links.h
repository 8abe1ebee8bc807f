#pragma once

#include <QObject>
#include <QUrl>

#include <optional>

namespace platform {

// A continued user activity, as the delegate gets it: a web address or none.
struct UserActivity {
    std::optional<QUrl> webpageUrl;
};

// App links: the first link from the command line; later ones arrive from a
// second instance through the application's reopen channel.
class AppLinks : public QObject {
    Q_OBJECT
public:
    static AppLinks &shared();

    std::optional<QUrl> urlOf(const UserActivity &activity) const { return activity.webpageUrl; }
    void handleLink(const QUrl &url);

    void setInitialLink(const QUrl &url) { m_initialLink = url; }
    std::optional<QUrl> initialLink() const { return m_initialLink; }

Q_SIGNALS:
    void linkReceived(const QUrl &url);

private:
    std::optional<QUrl> m_initialLink;
};

} // namespace platform
