#pragma once

#include <QtGlobal>

#include <optional>

namespace zatra {

// The app's one uniform random source for choices the user may notice (which
// node of a region); tests may seed it. UI thread only.
class AppRandom {
public:
    // An index in [0, count); 0 when count is 0.
    static quint32 bounded(quint32 count);
    // None: a source seeded by the system again.
    static void seed(std::optional<quint32> seed);
};

} // namespace zatra
