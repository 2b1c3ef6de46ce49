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
    // For a waiter whose work lies queued behind it, so that a late start
    // costs no one time: once its gaps are longer than `sleep_gaps_ns` a
    // spin across them would only save the wake-up, and it spins the floor.
    AdaptiveSpin(u64 ceiling_ns_, u64 sleep_gaps_ns_) : AdaptiveSpin{ceiling_ns_} {
        sleep_gaps_ns = sleep_gaps_ns_;
    }

    // The time to spin before sleeping; 0 when the ceiling is 0.
    [[nodiscard]] u64 BudgetNs() const { return budget_ns; }

    // A wait that ended after `waited_ns`, with or without a sleep.
    void Waited(u64 waited_ns, bool slept) {
        if (!slept || waited_ns <= ceiling_ns) {
            recent_ns = std::max(waited_ns, recent_ns - recent_ns / 8);
        } else {
            recent_ns /= 2;
        }
        const u64 floor = std::min(FloorNs, ceiling_ns);
        budget_ns = sleep_gaps_ns != 0 && recent_ns > sleep_gaps_ns
                        ? floor
                        : std::clamp(2 * recent_ns, floor, ceiling_ns);
    }

  private:
    u64 ceiling_ns;
    u64 sleep_gaps_ns = 0;
    u64 recent_ns;
    u64 budget_ns;
};

// How long a sleeper takes to run again once woken: from the waker's wake
// to the sleeper's first step, learnt from each wake. A spin past it saves
// no time over sleeping, so it bounds a waiter's spin. The estimate falls a
// quarter of the way to a shorter hand-off and rises a sixteenth of the way
// to a longer one: it follows the common case, not a hand-off a loaded host
// delayed.
class HandoffCost {
  public:
    static constexpr u64 FloorNs = 1000;

    HandoffCost(u64 first_ns, u64 ceiling_ns_)
        : ceiling_ns{ceiling_ns_}, typical_ns{std::min(first_ns, ceiling_ns_)} {}

    [[nodiscard]] u64 BudgetNs() const { return typical_ns; }

    void Woken(u64 handoff_ns) {
        const u64 sample = std::clamp(handoff_ns, std::min(FloorNs, ceiling_ns), ceiling_ns);
        if (sample < typical_ns) {
            typical_ns -= (typical_ns - sample) / 4;
        } else {
            typical_ns += (sample - typical_ns) / 16;
        }
    }

  private:
    u64 ceiling_ns;
    u64 typical_ns;
};

} // namespace Common
