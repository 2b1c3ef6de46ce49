// How long a waiter spins before it sleeps, learnt from its own waits.
//
// A spin pays only when the wait ends before the spin does; a spin that runs
// out burns a core the renderer's threads could have used. The budget is
// twice the longest recent wait that ended in time (or after a sleep shorter
// than the ceiling), decaying by an eighth each wait, halved by each wait
// that outlasted the ceiling, and kept between a small floor and the
// ceiling. A thread fed at a steady pace keeps spinning across its gaps;
// one whose waits end at a frame's end or on an idle device spins little
// before it sleeps again.
#pragma once

#include <algorithm>

#include "common/types.h"

namespace Common {

class AdaptiveSpin {
  public:
    static constexpr u64 FloorNs = 2000;

    explicit AdaptiveSpin(u64 ceiling_ns_)
        : ceiling_ns{ceiling_ns_}, recent_ns{ceiling_ns_ / 2}, budget_ns{ceiling_ns_} {}

    // The time to spin before sleeping; 0 when the ceiling is 0.
    [[nodiscard]] u64 BudgetNs() const { return budget_ns; }

    // A wait that ended after `waited_ns`, with or without a sleep.
    void Waited(u64 waited_ns, bool slept) {
        if (!slept || waited_ns <= ceiling_ns) {
            recent_ns = std::max(waited_ns, recent_ns - recent_ns / 8);
        } else {
            recent_ns /= 2;
        }
        budget_ns = std::clamp(2 * recent_ns, std::min(FloorNs, ceiling_ns), ceiling_ns);
    }

  private:
    u64 ceiling_ns;
    u64 recent_ns;
    u64 budget_ns;
};

} // namespace Common
