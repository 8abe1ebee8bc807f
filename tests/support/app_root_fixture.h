#pragma once

namespace zatra {
class AppRoot;
}

namespace zatra::test {

// A fresh app state and a shown 420 x 720 app root on "/init", with no page builders.
AppRoot *freshAppRoot();

} // namespace zatra::test
