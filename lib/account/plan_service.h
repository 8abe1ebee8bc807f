#pragma once

#include <QObject>

namespace zatra {

// The plans offered for points, provided to the view tree by the app root.
// Thin until the plans land: it fetches nothing and offers nothing.
class PlanService : public QObject {
    Q_OBJECT
public:
    explicit PlanService(QObject *parent = nullptr);

    // Forgets the signed-out user's plans and notifies.
    void reset();

Q_SIGNALS:
    void changed();
};

} // namespace zatra
