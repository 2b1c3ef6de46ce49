// The ring copier: copy threads fed through a fixed job ring, with the
// steal and prepare modes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <x86intrin.h>

#include "common/thread.h"
#include "platform/switch_number.h"
#include "video_core/draw/constant_ring_copier.h"

namespace Vulkan {

namespace {

// A decimal value; `fallback` when unset, empty or malformed, 0 below 0.
u64 Decimal(const char* name, u64 fallback) {
    const s64 value = platform::switch_number(name, std::getenv(name), static_cast<s64>(fallback));
    return value < 0 ? 0 : static_cast<u64>(value);
}

u64 NowNanoseconds() {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

// Pause for the first 4096 rounds of a wait, then give the processor away.
void Backoff(u32& round) {
    // The caller keeps `round` for the whole of a wait, so the change from pausing to yielding
    // happens once per wait.
    if (round < 4096) {
        ++round;
        _mm_pause();
    } else {
        std::this_thread::yield();
    }
}

constexpr u64 ReportNanoseconds = 5'000'000'000;

// Time stamp cycles one copy takes at the least: the call, the copy and
// the count's store.
constexpr u64 MinCopyCycles = 16;

// The waits have no time-out: one that lasts over 2 s says so once and goes
// on waiting.
class StuckWait {
  public:
    // Keeps the pointer, not a copy of the text, so `what_` must outlive the wait; the callers
    // pass string literals.
    explicit StuckWait(const char* what_) : what{what_} {}
    // Reads `have` only when it reports: a waiter's every round must not
    // take the line of the count it shows away from its writer.
    void Check(u64 want, const std::atomic<u64>& have) {
        // The clock is read only at every 4096th call. The first such call sets the start, so the
        // 2 s count from there and not from construction.
        if (reported || (++rounds & 0xFFF) != 0) return;
        const u64 now = NowNanoseconds();
        if (start == 0) {
            start = now;
            return;
        }
        if (now - start < 2'000'000'000) return;
        reported = true;
        std::printf("Ring copy: %s has waited over 2 s for %llu (at %llu)\n", what,
                    static_cast<unsigned long long>(want),
                    static_cast<unsigned long long>(have.load(std::memory_order_relaxed)));
        std::fflush(stdout);
    }

  private:
    const char* what;
    u64 rounds = 0;
    u64 start = 0;
    bool reported = false;
};

} // namespace

RingCopierOptions ReadRingCopierOptions() {
    RingCopierOptions options;
    const u64 threads = Decimal("ZARN_RING_COPY_THREADS", 1);
    // Held to 1 to 4 threads: 0 gives 1 and 7 gives 4.
    options.threads = threads < 2 ? 1 : threads > 4 ? 4 : static_cast<u32>(threads);
    const char* steal = std::getenv("ZARN_RING_COPY_STEAL");
    options.steal = steal != nullptr && steal[0] == '1';
    // At least 1: RunSteal sleeps only while fewer copies than this are unclaimed, so with 0 it
    // would never sleep.
    options.wake_interval = std::max<u64>(Decimal("ZARN_RING_COPY_WAKE_N", 256), 1);
    const char* spin = std::getenv("ZARN_RING_COPY_SPIN_US");
    options.spin_micros = RingCopySpinFrom(spin);
    // Kept apart from the value, because an explicit 200 looks the same as the default. RunSteal
    // spins for spin_micros only when it was set.
    options.spin_set = spin != nullptr && spin[0] != '\0';
    return options;
}

RingPrepOptions ReadRingPrepOptions() {
    RingPrepOptions options;
    // At least 1 for the same reason as the copy interval: with 0 the copy thread would not sleep
    // once prepare mode is on.
    options.wake_interval = std::max<u64>(Decimal("ZARN_RING_PREP_WAKE_N", 1), 1);
    options.spin = static_cast<u32>(Decimal("ZARN_RING_PREP_SPIN_US", 20));
    return options;
}

// Takes the text rather than reading the environment itself, so the caller can also test whether
// it was set. A negative number becomes 0, and one too large for 32 bits becomes the largest u32.
u32 RingCopySpinFrom(const char* value) {
    const s64 micros = platform::switch_number("ZARN_RING_COPY_SPIN_US", value, 200);
    return static_cast<u32>(std::clamp<s64>(micros, 0, std::numeric_limits<u32>::max()));
}

bool ReadRingCopyThread() {
    const char* value = std::getenv("ZARN_RING_COPY_THREAD");
    return value != nullptr && value[0] == '1';
}

// The threads are started last, as they use the job slots, the flags and the options from their
// first round on. Steal mode is taken only with one copy thread; otherwise the request is reported
// and the fixed split among threads is used.
RingCopier::RingCopier(CopyFunction copy_, void* user_, const RingCopierOptions& options)
    : copy{copy_}, user{user_}, jobs{std::make_unique<CopyJob[]>(JobSlots)},
      thread_count{options.threads}, spin_micros{options.spin_micros}, spin_set{options.spin_set} {
    if (spin_micros != 200) {
        std::printf("Ring copy: the copy threads spin %u us before sleeping\n", spin_micros);
        std::fflush(stdout);
    }
    if (options.steal) {
        if (thread_count == 1) {
            steal = true;
            // The flags start at 0, which cannot be taken for a finished copy: copy c stores c +
            // 1, so the smallest mark is 1.
            done_flags = std::make_unique<std::atomic<u64>[]>(JobSlots);
            wake_interval = options.wake_interval;
            std::printf("Ring copy: waiters run the copies they wait for; the copy thread wakes "
                        "every %llu copies\n",
                        static_cast<unsigned long long>(wake_interval));
        } else {
            std::printf("Ring copy: ZARN_RING_COPY_STEAL needs one copy thread, ignored\n");
        }
        std::fflush(stdout);
    }
    if (steal) {
        threads[0] = std::jthread{[this](std::stop_token stop) { RunSteal(stop); }};
        return;
    }
    for (u32 i = 0; i < thread_count; ++i) {
        threads[i] = std::jthread{[this, i](std::stop_token stop) { Run(stop, i); }};
    }
}

// All stops are requested before the wake, since a thread asleep on wake_counter does not notice a
// stop request by itself. Jobs still queued at this point may be left uncopied, so an owner who
// needs them must wait for them first.
RingCopier::~RingCopier() {
    for (std::jthread& thread : threads) {
        if (thread.joinable()) thread.request_stop();
    }
    WakeAll();
    for (std::jthread& thread : threads) {
        if (thread.joinable()) thread.join();
    }
}

// The counter changes before the notify, so a thread that read the old value and has not gone to
// sleep yet returns from its wait at once.
void RingCopier::WakeAll() {
    wake_counter.fetch_add(1, std::memory_order_seq_cst);
    wake_counter.notify_all();
}

// Works only in steal mode, and returns false with nothing changed otherwise. The copy thread is
// already running, so prep_on is set last, with release order, after the slots, the function and
// the intervals it guards.
bool RingCopier::EnablePrep(PrepFunction prepare_, const RingPrepOptions& options) {
    if (!steal) return false;
    prep_jobs = std::make_unique<PrepJob[]>(PrepSlots);
    prep_wake_interval = options.wake_interval;
    prep_spin = options.spin;
    prepare = prepare_;
    prep_on.store(1, std::memory_order_release);
    std::printf("Ring prep: the copy thread prepares the constants of each packet (R.12); it "
                "spins %u us before sleeping and stage A wakes it at %llu packets\n",
                prep_spin, static_cast<unsigned long long>(prep_wake_interval));
    std::fflush(stdout);
    return true;
}

// ---- pushing ----

void RingCopier::Push(u64 address, u8* destination, u64 length, u64 ring_offset,
                      const void* source) {
    // `pushed` is a plain member, so only one thread may push at a time. Copy b reuses the slot of
    // copy b - JobSlots, which must be finished first: at b = JobSlots the wait is for a count of
    // 1, that is copy 0.
    const u64 b = pushed;
    if (steal) {
        if (b >= JobSlots) WaitDone(b - JobSlots + 1, false);
    } else if (b >= free_below) {
        // The slot's copy is checked only past the last count of finished
        // copies seen, not at every push, which would take the copy
        // threads' lines away from them each time.
        StuckWait stuck{"a full copy ring"};
        while (!ThreadsDone(b - JobSlots + 1)) {
            _mm_pause();
            stuck.Check(b - JobSlots + 1, published);
        }
        // Lets the next pushes skip the check: if the first 1000 copies are finished, the pushes
        // numbered below 1000 + JobSlots have a free slot.
        free_below = ThreadsFinished() + JobSlots;
    }
    jobs[b % JobSlots] = CopyJob{address, source, destination, length, ring_offset};
    pushed = b + 1;
    // The slot is filled before the count that shows it is published. The sequentially consistent
    // exchange followed by the load of `sleepers` mirrors the copy thread, which raises `sleepers`
    // and then reads `published`: at least one of the two sees the other, so a push is not missed
    // by a thread going to sleep.
    published.exchange(b + 1, std::memory_order_seq_cst);
    if (sleepers.load(std::memory_order_seq_cst) == 0) return;
    // Each copy belongs to one fixed thread, and the sleeper may be that one, so all are woken
    // without waiting for a batch.
    if (!steal) {
        WakeAll();
        return;
    }
    // In steal mode a wake waits for a batch. If 1000 copies were claimed when the thread went to
    // sleep and the interval is 256, the push that brings the count to 1256 wakes it. wake_pending
    // keeps later pushes from waking it again until RunSteal clears it. Smaller batches are left
    // to those who wait for them.
    if (b + 1 - last_wake_mark.load(std::memory_order_acquire) >= wake_interval &&
        wake_pending.exchange(1, std::memory_order_seq_cst) == 0) {
        counters.wakes.fetch_add(1, std::memory_order_relaxed);
        WakeAll();
    }
}

// Like Push, for one pushing thread at a time. The slot is free only when its old job is done, not
// merely claimed, so prep_done is what is checked. When the ring is full, WaitPrepared may run the
// old jobs on this thread.
void RingCopier::PushPrep(const PrepJob& job) {
    const u64 b = prep_pushed;
    if (b - prep_done.load(std::memory_order_acquire) > PrepSlots - 1) {
        WaitPrepared(b - (PrepSlots - 1), false);
    }
    prep_jobs[b % PrepSlots] = job;
    prep_pushed = b + 1;
    prep_published.exchange(b + 1, std::memory_order_seq_cst);
    if (sleepers.load(std::memory_order_seq_cst) == 0) return;
    // Counts the jobs not yet claimed, so with an interval of 1 a single waiting job is enough for
    // a wake.
    if (b + 1 - prep_claimed.load(std::memory_order_acquire) >= prep_wake_interval &&
        wake_pending.exchange(1, std::memory_order_seq_cst) == 0) {
        counters.wakes.fetch_add(1, std::memory_order_relaxed);
        WakeAll();
    }
}

// ---- waiting ----

bool RingCopier::ThreadsDone(u64 count) const {
    // Copy k belongs to thread k % thread_count, so thread i owes the count - i copies from its
    // first one on, divided by the thread count and rounded up. For 7 copies on 3 threads that is
    // 3, 2 and 2. Threads with i at or above count owe nothing, and stopping there keeps count - i
    // from going below zero.
    for (u64 i = 0; i < thread_count && i < count; ++i) {
        const u64 need = (count - i + thread_count - 1) / thread_count;
        if (done_per_thread[i].value.load(std::memory_order_acquire) < need) return false;
    }
    return true;
}

// Returns the number of the first copy not finished, so all below it are. With two threads that
// have done 3 and 1, thread 0 is next due copy 6 and thread 1 copy 3: the result is 3, although
// copy 4 is finished too.
u64 RingCopier::ThreadsFinished() const {
    // Thread i has finished copies i, i + n, ... up to its count.
    u64 finished = ~u64{0};
    for (u64 i = 0; i < thread_count; ++i) {
        finished = std::min(finished, i + done_per_thread[i].value.load(std::memory_order_acquire) *
                                              thread_count);
    }
    return finished;
}

// The largest shortfall of one thread, not the sum, because the threads copy side by side. Owing
// 3, 2 and 2 and having done 3, 1 and 0, they are 0, 1 and 2 behind, which gives 2. Zero means the
// first `count` copies are finished.
u64 RingCopier::ThreadsBehind(u64 count) const {
    u64 behind = 0;
    for (u64 i = 0; i < thread_count && i < count; ++i) {
        const u64 need = (count - i + thread_count - 1) / thread_count;
        const u64 have = done_per_thread[i].value.load(std::memory_order_acquire);
        if (have < need) behind = std::max(behind, need - have);
    }
    return behind;
}

// Claims the next copy and runs it on the calling thread; false means nothing below `limit` was
// left to claim. The limit must not exceed the published count, or an unfilled slot would be run.
// A failed exchange reloads c, so the limit is tested again for the new number.
bool RingCopier::StealOne(u64 limit, std::atomic<u64>* copies, std::atomic<u64>* cycles) {
    u64 c = claimed.load(std::memory_order_acquire);
    do {
        if (c >= limit) return false;
    } while (!claimed.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel));
    const u64 start = __rdtsc();
    // A reference is enough: Push does not refill the slot until `done` has passed this copy,
    // which needs the flag set below.
    const CopyJob& job = jobs[c % JobSlots];
    copy(user, job.address, job.source, job.destination, job.length, job.ring_offset);
    // Sequentially consistent: two copies finishing at once on two threads
    // must not each miss the other's flag (a store-then-load pair), or done
    // stops short of both.
    done_flags[c % JobSlots].store(c + 1, std::memory_order_seq_cst);
    AdvanceDone();
    copies->fetch_add(1, std::memory_order_relaxed);
    cycles->fetch_add(__rdtsc() - start, std::memory_order_relaxed);
    return true;
}

void RingCopier::AdvanceDone() {
    // Done moves only over consecutive finished slots, whoever ran them.
    u64 d = done.load(std::memory_order_seq_cst);
    // The flag holds the copy's number plus one, so a mark left from an earlier lap does not match
    // and needs no clearing. If copy 5 finishes before copy 4, `done` stays at 4; when copy 4 sets
    // its flag, the loop goes on to 6. A failed exchange reloads d and goes on from there.
    while (done_flags[d % JobSlots].load(std::memory_order_seq_cst) == d + 1) {
        if (done.compare_exchange_weak(d, d + 1, std::memory_order_seq_cst)) ++d;
    }
}

// Returns once the first `count` copies are finished. In steal mode the waiter runs unclaimed
// copies itself; otherwise it only watches the copy threads. from_stage_b selects the counters and
// the message, nothing else. A steal-mode call that finds the copies finished returns before
// counting a wait, while the other mode counts every call.
void RingCopier::WaitDone(u64 count, bool from_stage_b) {
    const u64 start = __rdtsc();
    u32 round = 0;
    if (steal) {
        if (done.load(std::memory_order_acquire) >= count) return;
        std::atomic<u64>& copies = from_stage_b ? counters.stage_b_copies : counters.other_copies;
        std::atomic<u64>& cycles =
            from_stage_b ? counters.stage_b_copy_cycles : counters.other_copy_cycles;
        StuckWait stuck{from_stage_b ? "stage B's copy wait" : "a copy wait"};
        while (done.load(std::memory_order_acquire) < count) {
            // Held to `count`, so a waiter claims no copies beyond those it needs.
            const u64 limit = std::min(published.load(std::memory_order_acquire), count);
            if (!StealOne(limit, &copies, &cycles)) {
                // Nothing left to claim: finished slots may still wait to
                // be counted.
                AdvanceDone();
                Backoff(round);
                stuck.Check(count, done);
            }
        }
    } else {
        // Each look at a copy thread's count takes its line away from it in
        // the middle of a copy, which then waits for the line back. The next
        // look comes after the least time the copies still due can take: no
        // later than the earliest they can all be finished.
        StuckWait stuck{from_stage_b ? "stage B's copy wait" : "a copy wait"};
        // A thread 10 copies behind is looked at again after at least 160 cycles, 10 times
        // MinCopyCycles.
        for (u64 behind = ThreadsBehind(count); behind != 0; behind = ThreadsBehind(count)) {
            const u64 next_look = __rdtsc() + behind * MinCopyCycles;
            do {
                Backoff(round);
                stuck.Check(count, published);
            } while (__rdtsc() < next_look);
        }
    }
    (from_stage_b ? counters.stage_b_wait_cycles : counters.other_wait_cycles)
        .fetch_add(__rdtsc() - start, std::memory_order_relaxed);
    (from_stage_b ? counters.stage_b_waits : counters.other_waits)
        .fetch_add(1, std::memory_order_relaxed);
}

// Claims may come from several threads, but each claimer waits until prep_done reaches its own
// number, so `prepare` runs on one thread at a time and sees what the job before it wrote. From
// within `prepare`, waiting for the job being run would not end, since prep_done moves only after
// it returns.
bool RingCopier::PrepOne(u64 limit) {
    u64 c = prep_claimed.load(std::memory_order_acquire);
    do {
        if (c >= limit) return false;
    } while (!prep_claimed.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel));
    // Jobs run one at a time and in order: wait for the one before.
    while (prep_done.load(std::memory_order_acquire) != c) {
        _mm_pause();
    }
    const PrepJob job = prep_jobs[c % PrepSlots];
    prepare(user, job);
    prep_done.store(c + 1, std::memory_order_release);
    if (job.kind == 0) counters.prep_packets.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// Runs the jobs it waits for when no other thread has claimed them, as WaitDone does for copies in
// steal mode.
void RingCopier::WaitPrepared(u64 count, bool from_stage_b) {
    if (prep_done.load(std::memory_order_acquire) >= count) return;
    const u64 start = __rdtsc();
    // While this is above zero RunSteal does not go to sleep. It does not wake a thread that
    // already sleeps; the waiter gets on by running the jobs itself.
    prep_waiters.fetch_add(1, std::memory_order_seq_cst);
    u32 round = 0;
    StuckWait stuck{from_stage_b ? "stage B's prepare wait" : "a prepare wait"};
    while (prep_done.load(std::memory_order_acquire) < count) {
        const u64 limit = std::min(prep_published.load(std::memory_order_acquire), count);
        if (PrepOne(limit)) {
            (from_stage_b ? counters.stage_b_prep_runs : counters.other_prep_runs)
                .fetch_add(1, std::memory_order_relaxed);
        } else {
            Backoff(round);
            stuck.Check(count, prep_done);
        }
    }
    prep_waiters.fetch_sub(1, std::memory_order_seq_cst);
    (from_stage_b ? counters.stage_b_wait_cycles : counters.other_wait_cycles)
        .fetch_add(__rdtsc() - start, std::memory_order_relaxed);
    (from_stage_b ? counters.stage_b_prep_waits : counters.other_prep_waits)
        .fetch_add(1, std::memory_order_relaxed);
}

// ---- the copy threads ----

void RingCopier::Run(std::stop_token stop, u32 index) {
    Common::SetCurrentThreadName(("zarn:RingCopy" + std::to_string(index)).c_str());
    const u32 spin = spin_micros;
    const u32 clock_every = spin < 50 ? 32 : 256;
    // Only this thread writes its count, so a plain release store does in place of a locked add;
    // it makes the copied bytes visible to a waiter that reads the count.
    std::atomic<u64>& finished = done_per_thread[index].value;
    u64 finished_count = finished.load(std::memory_order_relaxed);
    u64 next = index;
    while (!stop.stop_requested()) {
        // Copies up to the publication seen last, without touching the line
        // the pusher writes; a locked add per copy would wait for every store
        // of the copy to drain, so busy cycles are added once per run of
        // copies (or every 64).
        u64 limit = published.load(std::memory_order_acquire);
        if (next < limit) {
            u64 start = __rdtsc();
            u64 busy = 0;
            u32 unreported = 0;
            do {
                const CopyJob& job = jobs[next % JobSlots];
                copy(user, job.address, job.source, job.destination, job.length, job.ring_offset);
                finished.store(++finished_count, std::memory_order_release);
                const u64 end = __rdtsc();
                busy += end - start;
                // One copy's end is the next one's start, which saves a clock read per copy and
                // counts the loop's own work as busy time.
                start = end;
                next += thread_count;
                if (++unreported == 64) {
                    counters.thread_busy_cycles.fetch_add(busy, std::memory_order_relaxed);
                    busy = 0;
                    unreported = 0;
                }
                if (next >= limit) limit = published.load(std::memory_order_acquire);
            } while (next < limit && !stop.stop_requested());
            counters.thread_busy_cycles.fetch_add(busy, std::memory_order_relaxed);
            continue;
        }
        const u64 deadline = NowNanoseconds() + u64{spin} * 1000;
        for (u32 i = 1; next >= published.load(std::memory_order_acquire); ++i) {
            if (stop.stop_requested()) return;
            _mm_pause();
            // The clock is read only every clock_every rounds, so even a spin of 0 makes 32 rounds
            // before it ends.
            if (i % clock_every == 0 && NowNanoseconds() >= deadline) break;
        }
        // The wake counter must be read before `published` is checked again. A push after that
        // check finds this thread among the sleepers and changes the counter, so the wait on the
        // old value returns at once; read later, the counter could already include that wake, and
        // the thread would sleep with a copy due.
        const u32 seen = wake_counter.load(std::memory_order_seq_cst);
        sleepers.fetch_add(1, std::memory_order_seq_cst);
        if (next >= published.load(std::memory_order_seq_cst) && !stop.stop_requested()) {
            counters.sleeps.fetch_add(1, std::memory_order_relaxed);
            wake_counter.wait(seen, std::memory_order_seq_cst);
        }
        sleepers.fetch_sub(1, std::memory_order_seq_cst);
    }
}

// The single thread of steal mode. Prepare jobs come before copies, and it sleeps only when too
// little is waiting to be worth a wake. Waiters may take work at any moment, so a pending test
// that was true can still be followed by a failed claim.
void RingCopier::RunSteal(std::stop_token stop) {
    Common::SetCurrentThreadName("zarn:RingCopy0");
    u64 report_due = NowNanoseconds() + ReportNanoseconds;
    report.tsc = __rdtsc();
    report.nanoseconds = NowNanoseconds();
    const bool copy_spin = spin_set;
    const auto prep_pending = [this] {
        return PrepOn() && prep_claimed.load(std::memory_order_acquire) <
                               prep_published.load(std::memory_order_acquire);
    };
    const auto copy_pending = [this] {
        return claimed.load(std::memory_order_acquire) < published.load(std::memory_order_acquire);
    };
    while (!stop.stop_requested()) {
        if (NowNanoseconds() >= report_due) report_due = ReportSteal();
        if (prep_pending()) {
            const u64 start = __rdtsc();
            const u64 limit = prep_published.load(std::memory_order_acquire);
            counters.backlog_sum.fetch_add(limit - prep_claimed.load(std::memory_order_acquire),
                                           std::memory_order_relaxed);
            counters.backlog_samples.fetch_add(1, std::memory_order_relaxed);
            if (PrepOne(limit)) {
                counters.prep_cycles.fetch_add(__rdtsc() - start, std::memory_order_relaxed);
                // The limit is read once: copies pushed after this point do not keep the thread
                // from the next prepare job.
                const u64 copies = published.load(std::memory_order_acquire);
                while (StealOne(copies, &counters.thread_copies, &counters.thread_busy_cycles)) {
                }
            }
            continue;
        }
        if (copy_pending()) {
            while (StealOne(published.load(std::memory_order_acquire), &counters.thread_copies,
                            &counters.thread_busy_cycles)) {
                // A long run of copies is left after the current one when a prepare job arrives,
                // which the next round then takes first.
                if (prep_pending()) break;
            }
            continue;
        }
        // A spin time set by the user wins; otherwise prepare mode uses its own, and without it
        // the thread does not spin.
        const u32 spin = copy_spin ? spin_micros : PrepOn() ? prep_spin : 0;
        if (spin != 0) {
            const u64 deadline = NowNanoseconds() + u64{spin} * 1000;
            for (u32 i = 1; !copy_pending() && !prep_pending(); ++i) {
                if (stop.stop_requested()) return;
                _mm_pause();
                if (i % 32 == 0 && NowNanoseconds() >= deadline) break;
            }
            if (copy_pending() || prep_pending()) continue;
        }
        const u32 seen = wake_counter.load(std::memory_order_seq_cst);
        // The mark and wake_pending are reset before the work is counted again below. Cleared
        // later, wake_pending could make a push that has just completed a batch skip its wake, and
        // the thread would sleep through it.
        last_wake_mark.store(claimed.load(std::memory_order_acquire), std::memory_order_release);
        wake_pending.store(0, std::memory_order_seq_cst);
        sleepers.fetch_add(1, std::memory_order_seq_cst);
        const u64 unclaimed =
            published.load(std::memory_order_seq_cst) - claimed.load(std::memory_order_seq_cst);
        // With an interval of 256, 255 unclaimed copies let the thread sleep and 256 keep it
        // awake, the same threshold at which Push wakes it.
        bool sleep = unclaimed < wake_interval && !stop.stop_requested();
        if (sleep && PrepOn()) {
            const u64 prep_unclaimed = prep_published.load(std::memory_order_seq_cst) -
                                       prep_claimed.load(std::memory_order_seq_cst);
            // Any waiter in WaitPrepared keeps the thread awake, however few jobs are left.
            sleep = prep_unclaimed < prep_wake_interval &&
                    prep_waiters.load(std::memory_order_seq_cst) == 0;
        }
        if (sleep) {
            counters.sleeps.fetch_add(1, std::memory_order_relaxed);
            // Sleep no longer than the next report, so it comes on time.
            wake_counter.wait(seen, std::memory_order_seq_cst);
        }
        sleepers.fetch_sub(1, std::memory_order_seq_cst);
    }
}

// The counters only add up, so each report shows the difference from the snapshot of the last one:
// 30000 more copies over 5 s print as 6000 a second. Shares are copying cycles against the time
// stamp cycles passed in between.
u64 RingCopier::ReportSteal() {
    const u64 now = NowNanoseconds();
    const u64 tsc = __rdtsc();
    const double seconds = static_cast<double>(now - report.nanoseconds) / 1e9;
    const double cycles = static_cast<double>(tsc - report.tsc);
    const auto load = [](const std::atomic<u64>& counter) {
        return counter.load(std::memory_order_relaxed);
    };
    ReportState current{load(counters.thread_copies),
                        load(counters.stage_b_copies),
                        load(counters.other_copies),
                        load(counters.thread_busy_cycles),
                        load(counters.stage_b_copy_cycles),
                        load(counters.other_copy_cycles),
                        load(counters.sleeps),
                        load(counters.wakes),
                        tsc,
                        now};
    // Guards the divisions by the elapsed time; the snapshot is renewed either way.
    if (seconds > 0 && cycles > 0) {
        const auto rate = [&](u64 a, u64 b) { return static_cast<double>(a - b) / seconds; };
        const auto share = [&](u64 a, u64 b) {
            return 100.0 * static_cast<double>(a - b) / cycles;
        };
        std::printf("Ring copy steal: copies/s by the thread %.0f, by stage B %.0f, by others "
                    "%.0f; thread copying %.1f%%, stage B copying %.1f%%, others copying %.1f%%; "
                    "sleeps %.0f/s, wakes %.0f/s\n",
                    rate(current.thread_copies, report.thread_copies),
                    rate(current.stage_b_copies, report.stage_b_copies),
                    rate(current.other_copies, report.other_copies),
                    share(current.thread_cycles, report.thread_cycles),
                    share(current.stage_b_cycles, report.stage_b_cycles),
                    share(current.other_cycles, report.other_cycles),
                    rate(current.sleeps, report.sleeps), rate(current.wakes, report.wakes));
        std::fflush(stdout);
    }
    report = current;
    // Counted from now, not from the time the report was due, so a long sleep is followed by one
    // report over the whole gap rather than several in a row.
    return now + ReportNanoseconds;
}

} // namespace Vulkan
