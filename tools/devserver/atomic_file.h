#pragma once

#include <string>

#include <sys/types.h>

namespace devserver {

// Writes through a temporary file in the same directory and renames it over
// the target, so readers see either the old content or all of the new one.
bool writeFileAtomically(const std::string &path, const std::string &content, mode_t mode, std::string *error);

} // namespace devserver
