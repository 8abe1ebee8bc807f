#pragma once

namespace zatra {

// How a load of server content ended, for the page that shows that content:
// a failed one is told apart from content that is simply empty.
enum class LoadOutcome {
    loaded,
    // Nothing was fetched: the content is fresh, or a fetch of it is under way.
    skipped,
    failed,
};

} // namespace zatra
