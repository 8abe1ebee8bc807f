#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

namespace zatra {
class Navigator;
}

namespace zatra::test {

// Records each modal of the named kinds (object names) by its name as it
// opens on navigator, and closes it in the next turn, so that one waiting
// for the others can come. Other modals are left alone.
class DialogsSeen : public QObject {
public:
    DialogsSeen(Navigator *navigator, QStringList kinds);

    QStringList names;

private:
    QStringList m_kinds;
    QList<QPointer<QWidget>> m_seen;
};

} // namespace zatra::test
