#include "account/pending_steps.h"

namespace zatra {

QCoro::Task<> awaitEach(std::vector<QCoro::Task<>> steps)
{
    for (QCoro::Task<> &step : steps) {
        try {
            co_await step;
        } catch (...) {
            // The caller goes on whatever became of one step.
        }
    }
}

} // namespace zatra
