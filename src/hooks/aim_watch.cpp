// FH1 aim watch: which guest instructions write the zoom camera's two
// fields, for the aim camera hook. The calling thread's own write watches
// carry it.

#include <atomic>
#include <cstdio>
#include <cstring>

#include "hooks/fh1_fault.h"
#include "hooks/hooks.h"
#include "platform/watch_slots.h"

namespace {

// Tallies, per field, the code sites whose writes hit one of two watched addresses.
// runtime_aim_watch stores the pair and arms slots 0 and 1; aw_single_step turns the trapped RIP
// into an image offset for count_writer. A report prints and empties its table, while the newest
// site is kept apart from the counts.
constexpr int table_size = 32;

uint64_t aw_addr[2];
std::atomic<bool> aw_used{false};
std::atomic<bool> aw_on{false};
std::atomic<uint64_t> aw_keys[2][table_size];
std::atomic<uint32_t> aw_counts[2][table_size];
std::atomic<uint64_t> aw_last[2];

void count_writer(int which, uint64_t site) {
    for (int i = 0; i < table_size; ++i) {
        uint64_t key = aw_keys[which][i].load();
        if (key == 0) {
            uint64_t empty = 0;
            // A failed exchange leaves the slot's new key in empty: if another thread just stored
            // the same site, counting goes on here, otherwise the next slot is tried.
            if (!aw_keys[which][i].compare_exchange_strong(empty, site) && empty != site) continue;
            key = site;
        }
        if (key != site) continue;
        ++aw_counts[which][i];
        break;
    }
    // Set even when the table is full of other sites and the write went uncounted.
    aw_last[which] = site;
}

void disarm_all() {
    for (int i = 0; i < platform::watch_slot_count; ++i)
        platform::watch_disarm(i);
}

void report_table(int which, const char* field, const char* label) {
    char line[1100];
    int n = snprintf(line, sizeof line, "Mouse: FH1 zoom writers of %s %s:", field, label);
    // Stopping past 983 keeps over 100 bytes for the last entry; keys not reached stay for the
    // next report.
    for (int i = 0; i < table_size && n <= 983; ++i) {
        const uint64_t key = aw_keys[which][i].load();
        if (!key) continue;
        const uint32_t count = aw_counts[which][i].exchange(0);
        aw_keys[which][i] = 0;
        n += snprintf(line + n, sizeof line - static_cast<size_t>(n), " %#llx x%ld",
                      static_cast<unsigned long long>(key), static_cast<long>(count));
    }
    puts(line);
}

} // namespace

void runtime_aim_watch(uint64_t a, uint64_t b, int on) {
    platform::watch_prepare();
    if (on) {
        aw_addr[0] = a;
        aw_addr[1] = b;
        aw_used = true;
    }
    aw_on = on != 0;
    if (aw_on) {
        platform::watch_arm(0, aw_addr[0]);
        platform::watch_arm(1, aw_addr[1]);
    } else {
        disarm_all();
    }
}

int aw_single_step(ucontext_t* context, uint32_t hits) {
    if (!aw_used || !(hits & 3)) return 0;
    // Switching off disarms only the calling thread, so another thread drops its own watches here
    // at its next hit.
    if (!aw_on) {
        disarm_all();
        return 1;
    }
    const uint64_t site = static_cast<uint64_t>(context->uc_mcontext.gregs[REG_RIP]) -
                          reinterpret_cast<uint64_t>(image);
    for (int which = 0; which < 2; ++which)
        if (hits & (1u << which)) count_writer(which, site);
    return 1;
}

void runtime_aim_watch_report(const char* label) {
    report_table(0, "+0x1680", label);
    report_table(1, "+0x1830", label);
}

uint64_t runtime_aim_watch_last(int which) {
    // Reading clears the value, so 0 means no write since the last call.
    return aw_last[which & 1].exchange(0);
}
