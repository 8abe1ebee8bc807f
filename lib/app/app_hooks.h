#pragma once

#include <QStringList>

namespace zatra {

// Fills the start-up hooks with the app's connection and shell services.
void installAppHooks();
// The hook slots installAppHooks() leaves empty on purpose, as "Struct::slot".
QStringList hookSlotsEmptyOnPurpose();

} // namespace zatra
