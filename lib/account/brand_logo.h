#pragma once

class QLabel;

namespace zatra {

// The brand logo of the sign-in screens, fitted inside height and the width
// its layout gives it (it asks for none): an empty
// space of that height until the asset is resolved. Main thread.
QLabel *brandLogo(int height);

} // namespace zatra
