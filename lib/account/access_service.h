#pragma once

#include <QJsonArray>
#include <QObject>

namespace zatra {

// The user's plan periods, provided to the view tree by the app root. Thin
// until the plan periods land: both lists stay empty.
class AccessService : public QObject {
    Q_OBJECT
public:
    explicit AccessService(QObject *parent = nullptr);

    QJsonArray enabledAccesses() const { return {}; }
    QJsonArray disabledAccesses() const { return {}; }
    // Forgets the signed-out user's periods and notifies.
    void reset();

Q_SIGNALS:
    void changed();
};

} // namespace zatra
