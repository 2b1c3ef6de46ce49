// The import-call report: every 10 s the imports the guest called most.

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "hooks/hooks.h"
#include "runtime/binding.h"
#include "runtime/exports.h"

// Runs until the process ends; a null return comes from a failed allocation. With no imports each
// calloc still asks for one element, because calloc of zero may return null and would look like a
// failure.
void* import_count_report(void*) {
    const uint64_t n = import_count;
    auto* last = static_cast<uint64_t*>(calloc(n ? n : 1, sizeof(uint64_t)));
    auto* delta = static_cast<uint64_t*>(calloc(n ? n : 1, sizeof(uint64_t)));
    if (!last || !delta) return nullptr;
    for (;;) {
        sleep(10);
        uint64_t sum = 0, active = 0;
        for (uint64_t i = 0; i < n; ++i) {
            // Relaxed order is enough: a call that lands just after its counter is read shows up
            // in the next report.
            const uint64_t now = __atomic_load_n(import_call_counter(i), __ATOMIC_RELAXED);
            delta[i] = now - last[i];
            last[i] = now;
            sum += delta[i];
            active += delta[i] != 0;
        }
        printf("Import calls (10 s): %llu calls in %llu imports; top:\n",
               static_cast<unsigned long long>(sum), static_cast<unsigned long long>(active));
        for (int k = 0; k < 15; ++k) {
            uint64_t best = n;
            // Picks the largest remaining delta, the lower index among equals; n stands for none
            // found. Zeroing the printed entry lets the next pass find the runner-up.
            for (uint64_t i = 0; i < n; ++i)
                if (delta[i] && (best == n || delta[i] > delta[best])) best = i;
            if (best == n) break;
            printf("  %12llu  %s  [%s]\n", static_cast<unsigned long long>(delta[best]),
                   runtime_import_name(names[best]), names[best]);
            delta[best] = 0;
        }
        fflush(stdout);
    }
}
