// The frame-time scan: writable data is sampled 50 times a round, and the
// floats and doubles that always hold a frame time (4 to 50 ms) and keep
// changing are printed, then watched for 10 s.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "hooks/hooks.h"
#include "hooks/logging_hooks.h"
#include "platform/memory.h"
#include "runtime/startup.h"

namespace {

// Looks for frame-time variables in the running image and prints them. install_dt_scan picks the
// segments and fills dt_ranges before it starts the thread, which then only reads that table. The
// thread lays the ranges end to end as one space of scanned offsets, feeds the counters piece by
// piece and closes each pass with next_sample, because change counting depends on the sample
// number. After 50 passes candidates ranks the places, and watch follows up to eight of them
// before the next round clears the counters.
constexpr uint64_t console_base = 0x400000;
constexpr int max_ranges = 16, rounds = 30, samples_per_round = 50, max_candidates = 16;
constexpr uint64_t range_cap = 48ull << 20;
// All ranges together: the counters take 38 bytes per 8 scanned, so 16
// ranges of 48 MiB would ask for about 3.6 GB.
constexpr uint64_t total_cap = 64ull << 20;
// A multiple of 8, as the range lengths are, so no float or double is split between two calls of
// add.
constexpr size_t piece = 64 * 1024;

// address is where this process reads the bytes, while vaddr is the guest address of the same
// bytes and serves printing only.
struct dt_range {
    uint64_t address, length, vaddr;
};
dt_range dt_ranges[max_ranges];
int dt_range_count = 0;

bool in_range(double v) {
    return v >= 0.004 && v <= 0.05;
}

// Stops at 255 instead of wrapping to 0, which would make a busy place look still.
void bump(uint8_t& c) {
    if (c < 255) ++c;
}

void sleep_ms(long ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000};
    // When a signal interrupts it, nanosleep writes the time left back into t, so the loop sleeps
    // only the rest.
    while (nanosleep(&t, &t) != 0) {
    }
}

// The scanned offset as the guest address it stands for.
uint64_t vaddr_of(uint64_t offset) {
    // Takes off the length of each range the offset lies beyond: with lengths 0x100 and 0x200,
    // offset 0x140 is byte 0x40 of the second range. An offset past the last range gives 0.
    for (int r = 0; r < dt_range_count; ++r) {
        if (offset < dt_ranges[r].length) return dt_ranges[r].vaddr + offset;
        offset -= dt_ranges[r].length;
    }
    return 0;
}

// The same walk as vaddr_of, but for the address to read from. Both must keep the order in which
// the scan thread adds up the lengths.
uint64_t host_of(uint64_t offset) {
    for (int r = 0; r < dt_range_count; ++r) {
        if (offset < dt_ranges[r].length) return dt_ranges[r].address + offset;
        offset -= dt_ranges[r].length;
    }
    return 0;
}

void watch(const dt_candidate* c, int n) {
    // Starting from zero, the first nonzero value of a place is printed, and later ones only when
    // they differ. There is room for eight, so further candidates are listed but not watched.
    double last[8] = {};
    const double end = log_seconds() + 10.0;
    while (log_seconds() < end) {
        for (int i = 0; i < n && i < 8; ++i) {
            double v;
            const uint64_t at = host_of(c[i].offset);
            if (c[i].is_double) {
                if (!platform::safe_read(reinterpret_cast<const void*>(at), &v, 8)) continue;
            } else {
                float f;
                if (!platform::safe_read(reinterpret_cast<const void*>(at), &f, 4)) continue;
                v = f;
            }
            if (v == last[i]) continue;
            printf("DT t=%.4f %#llx=%.6f\n", log_seconds(),
                   static_cast<unsigned long long>(vaddr_of(c[i].offset)), v);
            last[i] = v;
        }
        fflush(stdout);
        sleep_ms(1);
    }
}

void* dt_scan_thread(void*) {
    uint64_t total = 0;
    for (int r = 0; r < dt_range_count; ++r)
        total += dt_ranges[r].length;
    static dt_counters counters;
    // Static, so the 64 KiB stay off the thread's stack.
    static uint8_t buffer[piece];
    if (!counters.allocate(total)) {
        printf("DT scan: out of memory\n");
        return nullptr;
    }
    for (int round = 1; round <= rounds; ++round) {
        counters.clear();
        for (int s = 0; s < samples_per_round; ++s) {
            uint64_t offset = 0;
            for (int r = 0; r < dt_range_count; ++r) {
                for (uint64_t at = 0; at < dt_ranges[r].length; at += piece) {
                    const uint64_t n =
                        dt_ranges[r].length - at < piece ? dt_ranges[r].length - at : piece;
                    // A piece that can't be read is left out of this sample; its places then fall
                    // short of 50 hits and can't become candidates in this round.
                    if (platform::safe_read(
                            reinterpret_cast<const void*>(dt_ranges[r].address + at), buffer, n))
                        counters.add(offset + at, buffer, n);
                }
                offset += dt_ranges[r].length;
            }
            counters.next_sample();
            // With 50 samples, this pause makes a round last at least 10 s.
            sleep_ms(200);
        }
        dt_candidate found[max_candidates];
        const int n = counters.candidates(found);
        printf("DT scan round %d: %d candidates\n", round, n);
        for (int i = 0; i < n; ++i)
            printf("DT cand %#llx %s mean %.5f changes %u/%d\n",
                   static_cast<unsigned long long>(vaddr_of(found[i].offset)),
                   found[i].is_double ? "double" : "float", found[i].mean, found[i].changes,
                   samples_per_round - 1);
        fflush(stdout);
        if (n) watch(found, n);
    }
    counters.release();
    return nullptr;
}

} // namespace

bool dt_counters::allocate(size_t scanned_bytes) {
    // Rounds down to whole doubles: 13 bytes become 8, which gives two float counters and one
    // double counter.
    bytes = scanned_bytes & ~size_t{7};
    const size_t floats = bytes / 4, doubles = bytes / 8;
    // calloc may return null for zero elements, which the test below would take for a failure, so
    // at least one is requested.
    float_in = static_cast<uint8_t*>(calloc(floats ? floats : 1, 1));
    float_changed = static_cast<uint8_t*>(calloc(floats ? floats : 1, 1));
    float_sum = static_cast<float*>(calloc(floats ? floats : 1, sizeof(float)));
    float_last = static_cast<float*>(calloc(floats ? floats : 1, sizeof(float)));
    double_in = static_cast<uint8_t*>(calloc(doubles ? doubles : 1, 1));
    double_changed = static_cast<uint8_t*>(calloc(doubles ? doubles : 1, 1));
    double_sum = static_cast<double*>(calloc(doubles ? doubles : 1, sizeof(double)));
    double_last = static_cast<double*>(calloc(doubles ? doubles : 1, sizeof(double)));
    if (float_in && float_changed && float_sum && float_last && double_in && double_changed &&
        double_sum && double_last)
        return true;
    // free accepts null, so this gives back just the arrays that were obtained.
    release();
    return false;
}

void dt_counters::release() {
    free(float_in);
    free(float_changed);
    free(float_sum);
    free(float_last);
    free(double_in);
    free(double_changed);
    free(double_sum);
    free(double_last);
    *this = dt_counters{};
}

// float_last and double_last keep their old values: samples returns to 0, and add compares with
// them only once it is above 0.
void dt_counters::clear() {
    const size_t floats = bytes / 4, doubles = bytes / 8;
    memset(float_in, 0, floats);
    memset(float_changed, 0, floats);
    memset(float_sum, 0, floats * sizeof(float));
    memset(double_in, 0, doubles);
    memset(double_changed, 0, doubles);
    memset(double_sum, 0, doubles * sizeof(double));
    samples = 0;
}

void dt_counters::add(size_t offset, const uint8_t* data, size_t n) {
    if (offset >= bytes) return;
    if (n > bytes - offset) n = bytes - offset;
    for (size_t i = 0; i + 4 <= n; i += 4) {
        const size_t k = (offset + i) / 4;
        float v;
        memcpy(&v, data + i, 4);
        if (in_range(v)) {
            bump(float_in[k]);
            float_sum[k] += v;
        }
        // The first sample has nothing to compare with, so 50 samples give at most 49 changes.
        if (samples > 0 && (v != float_last[k] || std::isnan(v))) bump(float_changed[k]);
        float_last[k] = v;
    }
    // Doubles sit at multiples of 8 of the scanned offset, not of the data pointer: offset 4
    // starts at i = 4, offset 8 at i = 0.
    for (size_t i = (8 - offset % 8) % 8; i + 8 <= n; i += 8) {
        const size_t k = (offset + i) / 8;
        double v;
        memcpy(&v, data + i, 8);
        if (in_range(v)) {
            bump(double_in[k]);
            double_sum[k] += v;
        }
        if (samples > 0 && (v != double_last[k] || std::isnan(v))) bump(double_changed[k]);
        double_last[k] = v;
    }
}

void dt_counters::next_sample() {
    ++samples;
}

// Returns how many entries of out were filled; out needs room for max_candidates. Floats and
// doubles go into one list, sorted by falling change count.
int dt_counters::candidates(dt_candidate* out) const {
    int n = 0;
    auto offer = [&](const dt_candidate& c) {
        if (n == max_candidates) {
            // A full list gives up its last entry only for a place with more changes, so on a tie
            // the earlier one stays.
            if (c.changes <= out[n - 1].changes) return;
            --n;
        }
        int at = n++;
        while (at > 0 && out[at - 1].changes < c.changes) {
            out[at] = out[at - 1];
            --at;
        }
        out[at] = c;
    };
    // More than 49 hits means that all 50 samples were in range, so the sum divided by 50 is the
    // true mean. At least 10 changes are required, which drops constants that happen to lie in the
    // range.
    for (size_t k = 0; k < bytes / 4; ++k)
        if (float_in[k] > 49 && float_changed[k] > 9)
            offer({k * 4, false, float_changed[k], float_sum[k] / samples_per_round});
    for (size_t k = 0; k < bytes / 8; ++k)
        if (double_in[k] > 49 && double_changed[k] > 9)
            offer({k * 8, true, double_changed[k], double_sum[k] / samples_per_round});
    return n;
}

void install_dt_scan(const boot_segment* segments, uint64_t count) {
    dt_range_count = 0;
    uint64_t total = 0;
    for (uint64_t s = 0; s < count && dt_range_count < max_ranges; ++s) {
        // Of the two low flag bits, bit 1 must be set and bit 0 clear.
        if ((segments[s].flags & 3) != 2 || segments[s].size == 0) continue;
        if (total == total_cap) break;
        uint64_t length = (segments[s].size < range_cap ? segments[s].size : range_cap) & ~7ull;
        printf("DT scan: segment vaddr %#llx size %#llx\n",
               static_cast<unsigned long long>(segments[s].offset + console_base),
               static_cast<unsigned long long>(segments[s].size));
        // Two 48 MiB segments, for example, become 48 and 16 MiB; total then equals total_cap, and
        // the loop stops at the next matching segment.
        if (total + length > total_cap) {
            const uint64_t kept = total_cap - total;
            printf("DT scan: scanning %llu of %llu MiB of this segment and no further segment (the "
                   "scan keeps at most %llu MiB, %zu bytes of counters per 8)\n",
                   static_cast<unsigned long long>(kept >> 20),
                   static_cast<unsigned long long>(length >> 20),
                   static_cast<unsigned long long>(total_cap >> 20), dt_counter_bytes_per_8);
            length = kept;
        }
        dt_ranges[dt_range_count++] = {reinterpret_cast<uint64_t>(image + segments[s].offset),
                                       length, segments[s].offset + console_base};
        total += length;
    }
    log_seconds();
    if (!dt_range_count) {
        printf("DT scan: off (no writable segment or thread)\n");
        return;
    }
    runtime_start_detached(dt_scan_thread, nullptr);
    printf("DT scan: on\n");
}
