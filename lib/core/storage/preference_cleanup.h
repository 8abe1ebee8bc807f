#pragma once

#include <QString>

#include <memory>

namespace zatra {

class Preferences;

// The launch clean-up of one preference key: moves the keys of earlier
// versions into secure storage (started, not waited for) and removes every
// key outside the keep-list.
void cleanUpPreference(const std::shared_ptr<Preferences> &preferences, const QString &key);

} // namespace zatra
