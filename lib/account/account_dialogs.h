#pragma once

class QWidget;

namespace zatra {

// The popup that tells a user the device was signed out elsewhere.
QWidget *deviceLoggedOutDialog();

} // namespace zatra
