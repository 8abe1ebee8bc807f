#pragma once

#include "app/app_root.h"
#include "support/app_root_fixture.h"

#include <QtTest>

#include <memory>

namespace zatra::test {

// The fixture of a widget test that needs no services: a fresh app root,
// shown, and deleted in the test's cleanup, before the next test's fresh
// app state.
class ShownRoot {
public:
    // Makes and shows the root; false when its window did not come on screen.
    bool start()
    {
        m_root.reset(freshAppRoot());
        return QTest::qWaitForWindowExposed(m_root.get());
    }
    void stop() { m_root.reset(); }

    AppRoot *get() const { return m_root.get(); }
    AppRoot *operator->() const { return m_root.get(); }

private:
    std::unique_ptr<AppRoot> m_root;
};

} // namespace zatra::test
