// The RIP sampler: about once a millisecond it interrupts the selected
// threads, bins where they are and where they were called from, and every
// 10 s prints the largest bins per thread.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <unistd.h>

#include "runtime/backend.h"
#include "hooks/hooks.h"
#include "hooks/thread_places.h"
#include "platform/thread_sample.h"
#include "runtime/thread.h"
#include "hooks/hooks_options.h"

uint64_t rip_image_size = 0;

namespace {

constexpr int max_threads = 48, snapshot_size = 64, slots = 4096, probe_limit = 64;
constexpr int sample_timeout_ms = 100;

// An open-addressed table in which key 0 marks an empty slot. Entries are never removed one by
// one, so a probe may stop at the first empty slot.
struct bin_table {
    uint64_t keys[slots];
    uint32_t counts[slots];

    void clear() {
        memset(keys, 0, sizeof keys);
        memset(counts, 0, sizeof counts);
    }
    // False when neither the key nor an empty slot is within reach.
    bool add(uint64_t key) {
        // The shift leaves the top 12 bits, 0 to 4095, which matches the 4096 slots; a change of
        // slots needs a new shift. Probing wraps round: from 4090, the step i = 10 lands on slot
        // 4.
        const uint32_t first = static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 52);
        for (uint32_t i = 0; i < probe_limit; ++i) {
            const uint32_t s = (first + i) % slots;
            if (keys[s] == key) {
                ++counts[s];
                return true;
            }
            if (keys[s] == 0) {
                keys[s] = key;
                counts[s] = 1;
                return true;
            }
        }
        return false;
    }
    // The slot of the largest count (lowest slot on ties), -1 when none.
    int largest() const {
        int best = -1;
        for (int s = 0; s < slots; ++s)
            if (counts[s] && (best < 0 || counts[s] > counts[best])) best = s;
        return best;
    }
};

struct sampled_thread {
    int tid;
    char name[32];
    bool host;
    uint32_t samples, unbinned;
    bin_table rips, callers, chains;
};

sampled_thread rip_threads[max_threads];
platform::thread_sample rip_sample;

struct code_range {
    uint64_t base, size;
    // Past is the least distance above base. That test comes first, so a - base cannot wrap, and a
    // range of size 0 holds nothing.
    bool holds(uint64_t a, uint64_t past) const { return a >= base + past && a - base < size; }
};

code_range guest_range() {
    return {reinterpret_cast<uint64_t>(image), rip_image_size};
}

// The host executable, at most 32 MiB of it, looked up once.
code_range exe_range() {
    static code_range exe = [] {
        code_range r{0, 0};
        Dl_info info;
        // If the lookup fails the range stays empty, and host threads then get no chains.
        if (dladdr(reinterpret_cast<void*>(&exe_range), &info) && info.dli_fbase) {
            r.base = reinterpret_cast<uint64_t>(info.dli_fbase);
            r.size = 32ull << 20;
        }
        return r;
    }();
    return exe;
}

uint64_t now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000;
}

void sleep_ms(long ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000};
    // An interrupted nanosleep stores the time left in t, so the loop sleeps just the remainder.
    while (nanosleep(&t, &t) != 0) {
    }
}

int select_threads(const char* filter) {
    static uint32_t ids[snapshot_size];
    static char names[snapshot_size][32];
    const size_t n = runtime_thread_snapshot(ids, names, snapshot_size);
    int selected = 0;
    for (size_t i = 0; i < n && selected < max_threads; ++i) {
        if (!rip_filter_matches(filter, names[i])) continue;
        sampled_thread& t = rip_threads[selected++];
        t.tid = static_cast<int>(ids[i]);
        memcpy(t.name, names[i], 32);
        t.host = false;
    }
    const int cp = runtime_backend().cp_thread_id();
    if (selected < max_threads && cp && rip_filter_matches(filter, "GpuCommandProcessor")) {
        sampled_thread& t = rip_threads[selected++];
        t.tid = cp;
        snprintf(t.name, sizeof t.name, "GpuCommandProcessor");
        t.host = true;
    }
    // Every window starts from empty tables, because an index may now stand for a different thread
    // and report has zeroed counts while leaving their keys.
    for (int i = 0; i < selected; ++i) {
        sampled_thread& t = rip_threads[i];
        t.samples = t.unbinned = 0;
        t.rips.clear();
        t.callers.clear();
        t.chains.clear();
    }
    return selected;
}

void bin(sampled_thread& t, const platform::thread_sample& s) {
    // Host addresses are grouped by 64 bytes, so 0x12345 is binned as 0x12340; guest addresses
    // stay exact.
    const uint64_t rip = t.host ? s.rip & ~uint64_t{63} : s.rip;
    ++t.samples;
    // A sample whose address finds no slot still counts in samples, so percentages remain shares
    // of all samples, but it adds no caller or chain.
    if (!t.rips.add(rip)) {
        ++t.unbinned;
        return;
    }
    const code_range guest = guest_range();
    // The caller is the first stack value that falls inside the guest image, for host threads too.
    // Nothing checks that a call precedes it, so it may be a leftover value; the chain below is
    // stricter.
    for (size_t i = 0; i < s.stack_qwords; ++i) {
        const uint64_t q = s.stack[i];
        if (guest.holds(q, 1) && q != rip) {
            t.callers.add(q);
            break;
        }
    }
    const code_range range = t.host ? exe_range() : guest;
    uint64_t chain = 0;
    int found = 0;
    for (size_t i = 0; i < s.stack_qwords && found < 3; ++i) {
        const uint64_t q = s.stack[i];
        // At least nine bytes of the range lie below any q handed to rip_after_call.
        if (!range.holds(q, 9) || !rip_after_call(q)) continue;
        // Three return addresses share one key, 21 bits each, nearest in the low bits. They are
        // kept in 16-byte units, so offset 0x12345 becomes 0x1234 and prints as 0x12340. 21 bits
        // of such units cover 32 MiB, the size given to the host range.
        chain |= (((q - range.base) >> 4) & 0x1FFFFF) << (21 * found);
        ++found;
    }
    if (found) t.chains.add(chain);
}

void print_bins(bin_table& table, int limit, const char* label, uint32_t samples) {
    char where[rip_where_size];
    for (int k = 0; k < limit; ++k) {
        const int s = table.largest();
        if (s < 0) return;
        rip_where(table.keys[s], where);
        printf("  %s %5.1f%%  %s\n", label, 100.0 * table.counts[s] / samples, where);
        // Zeroing the count makes largest find the next bin on the following pass; the table is
        // used up by printing.
        table.counts[s] = 0;
    }
}

void report(sampled_thread& t) {
    printf("RIP samples (10 s) %s: %u samples", t.name, t.samples);
    if (t.unbinned) printf(", %u unbinned", t.unbinned);
    printf("\n");
    // Also keeps the percentages below from dividing by zero.
    if (!t.samples) return;
    print_bins(t.rips, t.host ? 150 : 10, t.host ? "at64B " : "at    ", t.samples);
    print_bins(t.callers, 5, "caller", t.samples);
    for (int k = 0; k < 6; ++k) {
        const int s = t.chains.largest();
        if (s < 0) break;
        const uint64_t c = t.chains.keys[s];
        // A chain with fewer than three addresses shows 0x0 in the places left over.
        printf("  chain  %5.1f%%  ~%s+0x%llx <- ~0x%llx <- ~0x%llx (16-byte units)\n",
               100.0 * t.chains.counts[s] / t.samples, t.host ? "fhmox" : "eboot",
               static_cast<unsigned long long>((c & 0x1FFFFF) * 16),
               static_cast<unsigned long long>(((c >> 21) & 0x1FFFFF) * 16),
               static_cast<unsigned long long>(((c >> 42) & 0x1FFFFF) * 16));
        t.chains.counts[s] = 0;
    }
}

} // namespace

void* rip_sampler(void*) {
    // The local copy keeps the filter's characters alive for the loop, which never ends.
    const std::string filter_text = hooks_options().rip_sample_filter;
    const char* filter = filter_text.c_str();
    for (;;) {
        const int n = select_threads(filter);
        if (!n) {
            sleep_ms(2000);
            continue;
        }
        const uint64_t end = now_ms() + 10000;
        // The time is tested between rounds only, so slow samples can carry a window past its 10
        // s.
        while (now_ms() < end) {
            for (int i = 0; i < n; ++i)
                if (platform::sample_thread(rip_threads[i].tid, &rip_sample, sample_timeout_ms))
                    bin(rip_threads[i], rip_sample);
            sleep_ms(1);
        }
        for (int i = 0; i < n; ++i)
            report(rip_threads[i]);
        fflush(stdout);
    }
}
