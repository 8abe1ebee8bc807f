#pragma once

#include <QJsonObject>
#include <QObject>

namespace zatra {

// The plans offered for points, provided to the view tree by the app root.
// Until the catalogue loads plans it keeps only the last price reply, which
// reset forgets with the catalogue's fetch times. UI thread only.
class PlanService : public QObject {
    Q_OBJECT
public:
    explicit PlanService(QObject *parent = nullptr);

    const QJsonObject &lastReply() const { return m_lastReply; }

    // Forgets the signed-out user's plans and the catalogue's fetch times in
    // every language, so the next load fetches. Does not notify.
    void reset();

Q_SIGNALS:
    void changed();

private:
    QJsonObject m_lastReply;
};

} // namespace zatra
