/*
 * Watches a navigator's stack and answers each change by noting and closing the listed modals that
 * are new.
 */
#include "support/dialogs_seen.h"

#include "ui/navigator.h"

#include <QTimer>

namespace zatra::test {

DialogsSeen::DialogsSeen(Navigator *navigator, QStringList kinds) : m_kinds(std::move(kinds))
{
    const QPointer<Navigator> watched(navigator);
    connect(navigator, &Navigator::stackChanged, this, [this, watched] {
        if (!watched) return;
        for (QWidget *modal : watched->modalContents()) {
            // A modal can still be in the stack when another change arrives before its close has
            // run; m_seen keeps it from being recorded twice.
            if (!m_kinds.contains(modal->objectName()) || m_seen.contains(modal)) continue;
            m_seen.append(modal);
            names.append(modal->objectName());
            QTimer::singleShot(0, modal, [modal] { Navigator::closeModalOf(modal); });
        }
    });
}

} // namespace zatra::test
