#pragma once

#include <qcoro/qcorotask.h>

#include <utility>
#include <vector>

namespace zatra {

// The work that the listeners of an account signal start, handed back so the
// account side waits for it in its own order. Only direct connections can
// add to it: the signal's emitter owns it for the length of the emission.
class PendingSteps {
public:
    void add(QCoro::Task<> step) { m_steps.push_back(std::move(step)); }
    bool empty() const { return m_steps.empty(); }
    std::vector<QCoro::Task<>> take() { return std::exchange(m_steps, {}); }

private:
    std::vector<QCoro::Task<>> m_steps;
};

// Waits for each step in turn; a step that fails does not stop the others.
QCoro::Task<> awaitEach(std::vector<QCoro::Task<>> steps);

} // namespace zatra
