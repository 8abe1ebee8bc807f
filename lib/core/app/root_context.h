#pragma once

class QWidget;

namespace zatra {

// The root navigator's view, through which code outside the view tree reaches
// screens, dialogs and the view-tree services. None until the app root exists.
QWidget *rootContext();

} // namespace zatra
