#pragma once

#include "support/test_main.h"
#include "ui/navigator.h"

namespace zatra::test {

// The navigator's top modal once it is one of that type; null when none comes in time.
template<typename Modal>
Modal *waitForTopModal(const Navigator *navigator)
{
    Modal *modal = nullptr;
    waitUntil([&] {
        const QList<QWidget *> modals = navigator->modalContents();
        modal = modals.isEmpty() ? nullptr : qobject_cast<Modal *>(modals.last());
        return modal != nullptr;
    });
    return modal;
}

} // namespace zatra::test
