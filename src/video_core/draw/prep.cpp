#include "video_core/draw/prep.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/memory.h"
#include "platform/switch_number.h"

#include "common/futex.h"
#include "common/thread.h"
#include "gpu/zarn/zarn_threads.h"
#include "amdgpu/liverpool.h"
#include "video_core/draw/prep_walk.h"

namespace Vulkan {

namespace {

// Slot arrays from this size on map their own pages.
constexpr std::size_t HugePage = std::size_t{2} << 20;

// Bit of the runtime's optimisation mask that turns slot hand-out off.
constexpr u32 NextDrawOffBit = 13;

u64 NowNs() {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

} // namespace

thread_local bool g_srt_walk_gpu_leaf = false;
std::atomic<u64> g_srt_waits_unmet{0};
std::atomic<u64> g_srt_waits_gpu{0};
std::array<std::atomic<u64>, 3> g_srt_wait_kinds{};
std::mutex g_srt_wait_sites_mutex;
std::vector<SrtWaitSite> g_srt_wait_sites;
std::atomic<u64> g_srt_wait_sites_lost{0};

void NamePrepThread(const char* name) {
    Common::SetCurrentThreadName(name);
    // Preparation only uses spare time: the idle policy, and where that is
    // refused the lowest nice level.
    const sched_param param{};
    if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) != 0) {
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
    }
}

void ApplyDelta(AmdGpu::Regs& regs, const AmdGpu::RegDelta& delta) {
    if (delta.reset) regs.SetDefaults();
    for (std::size_t i = 0; i < delta.blocks.size(); ++i) {
        std::memcpy(regs.reg.data() + std::size_t{delta.blocks[i]} * 32,
                    delta.values.data() + i * 32, 128);
    }
}

u32 DrawPreparation::WorkerCount(const char* value, u32 cpus) {
    const u32 half = cpus / 2;
    const u32 automatic = half == 0 ? 1 : std::min(half, 8u);
    // A malformed value says so and keeps the automatic count.
    const s64 workers = platform::switch_number("ZARN_PREP_WORKERS", value, automatic);
    return static_cast<u32>(std::clamp<s64>(workers, 0, 16));
}

namespace {

struct PacketCounts {
    u32 draws = 0;
    u32 work = 0;
};

// One walk for both counts: it runs on the submitting thread.
PacketCounts CountPackets(std::span<const u32> dwords) {
    using AmdGpu::PM4ItOpcode;
    PacketCounts counts;
    bool calls = false;
    WalkPackets(dwords, [&](const u32* packet, u32) {
        const u32 opcode = (packet[0] >> 8) & 0xFF;
        const auto op = static_cast<PM4ItOpcode>(opcode);
        if (IsDrawPacket(packet[0])) ++counts.draws;
        if (AmdGpu::OpcodeInfo(opcode).Has(AmdGpu::PM4Prop::Draw) ||
            op == PM4ItOpcode::DispatchDirect || op == PM4ItOpcode::DispatchIndirect) {
            ++counts.work;
        }
        calls = calls || op == PM4ItOpcode::IndirectBuffer;
    });
    if (calls) counts.work = ~0u;
    return counts;
}

} // namespace

u32 DrawPreparation::CountDraws(std::span<const u32> dwords) {
    return CountPackets(dwords).draws;
}

u32 DrawPreparation::CountWork(std::span<const u32> dwords) {
    return CountPackets(dwords).work;
}

void SlotMemory::operator()(PreparedDraw* slots) const noexcept {
    if (mapped == 0) {
        delete[] slots;
    } else if (pool) {
        pool->Give(slots, mapped);
    } else {
        (void)platform::release(slots, mapped);
    }
}

SlotPool::~SlotPool() {
    for (std::size_t i = 0; i < num_cleared; ++i)
        (void)platform::release(cleared[i].slots, cleared[i].mapped);
    for (std::size_t i = 0; i < num_given; ++i)
        (void)platform::release(given[i].slots, given[i].mapped);
}

void SlotPool::CountChores() {
    std::size_t count = num_given + num_clearing;
    if (can_populate) {
        for (std::size_t i = 0; i < num_cleared; ++i)
            count += cleared[i].populated < cleared[i].mapped ? 1 : 0;
    }
    chores.store(count, std::memory_order_seq_cst);
}

SlotArray SlotPool::Take(u32 count, const std::shared_ptr<SlotPool>& self) {
    const std::size_t bytes = std::size_t{count} * sizeof(PreparedDraw);
    std::scoped_lock lock{mutex};
    // The smallest that fits, so that a large array stays for a large
    // submission.
    std::size_t best = num_cleared;
    for (std::size_t i = 0; i < num_cleared; ++i) {
        if (cleared[i].mapped >= bytes &&
            (best == num_cleared || cleared[i].mapped < cleared[best].mapped)) {
            best = i;
        }
    }
    if (best == num_cleared) return {};
    const Entry entry = cleared[best];
    cleared[best] = cleared[--num_cleared];
    kept_bytes -= entry.mapped;
    CountChores();
    return SlotArray{entry.slots, SlotMemory{entry.mapped, self}};
}

void SlotPool::Give(PreparedDraw* slots, std::size_t mapped) noexcept {
    {
        std::scoped_lock lock{mutex};
        if (!detached && num_cleared + num_given + num_clearing < MaxArrays &&
            kept_bytes + mapped <= MaxBytes) {
            given[num_given++] = {slots, mapped, 0};
            kept_bytes += mapped;
            CountChores();
            if (wake != nullptr) wake(wake_context);
            return;
        }
        if (slots == populating) {
            release_populating = true;
            return;
        }
    }
    (void)platform::release(slots, mapped);
}

bool SlotPool::Upkeep() {
    Entry entry;
    {
        std::scoped_lock lock{mutex};
        if (num_given != 0) {
            entry = given[--num_given];
            ++num_clearing;
        }
    }
    if (entry.slots != nullptr) {
        // Only the status is read before it says the slot was filled. A
        // slot that reads 0 is left unwritten: its page may not be there
        // yet, and bringing it in is a later, smaller step.
        const std::size_t capacity = entry.mapped / sizeof(PreparedDraw);
        for (std::size_t i = 0; i < capacity; ++i) {
            std::atomic<u32>& status = entry.slots[i].status;
            if (status.load(std::memory_order_relaxed) != 0) {
                status.store(0, std::memory_order_relaxed);
            }
        }
        std::scoped_lock lock{mutex};
        --num_clearing;
        if (detached) {
            kept_bytes -= entry.mapped;
            (void)platform::release(entry.slots, entry.mapped);
        } else {
            cleared[num_cleared++] = entry;
        }
        CountChores();
        return true;
    }

    // The pages nobody wrote yet are brought in here rather than by a
    // worker's first write, one huge page a step.
    constexpr std::size_t Step = std::size_t{2} << 20;
    std::size_t offset = 0;
    std::size_t size = 0;
    {
        std::scoped_lock lock{mutex};
        if (!can_populate) return false;
        for (std::size_t i = 0; i < num_cleared && populating == nullptr; ++i) {
            Entry& kept = cleared[i];
            if (kept.populated >= kept.mapped) continue;
            offset = kept.populated;
            size = std::min(Step, kept.mapped - offset);
            kept.populated += size;
            populating = kept.slots;
            populating_mapped = kept.mapped;
        }
        CountChores();
        if (populating == nullptr) return false;
    }
    // The pages keep what they hold, so a submission that took the array
    // meanwhile may be using it.
    const bool populated = platform::populate(reinterpret_cast<u8*>(populating) + offset, size);
    std::scoped_lock lock{mutex};
    if (!populated) can_populate = false;
    if (release_populating) (void)platform::release(populating, populating_mapped);
    populating = nullptr;
    release_populating = false;
    CountChores();
    return true;
}

void SlotPool::Attach(void (*wake_)(void*), void* context) {
    std::scoped_lock lock{mutex};
    wake = wake_;
    wake_context = context;
}

void SlotPool::Detach() {
    std::scoped_lock lock{mutex};
    detached = true;
    wake = nullptr;
    wake_context = nullptr;
}

SlotArray DrawPreparation::AllocateSlots(u32 count) {
    const std::size_t bytes = std::size_t{count} * sizeof(PreparedDraw);
    if (bytes >= HugePage) {
        const std::size_t mapped = (bytes + HugePage - 1) & ~(HugePage - 1);
        if (void* const memory = platform::commit_anywhere_huge(mapped)) {
            return SlotArray{static_cast<PreparedDraw*>(memory), SlotMemory{mapped}};
        }
    }
    return SlotArray{new PreparedDraw[count](), SlotMemory{}};
}

SlotArray DrawPreparation::TakeSlots(u32 count) {
    // Heap arrays cost nothing to clear on first touch; only mapped ones are
    // pooled.
    if (std::size_t{count} * sizeof(PreparedDraw) >= HugePage) {
        if (SlotArray pooled = slot_pool->Take(count, slot_pool)) return pooled;
    }
    SlotArray slots = AllocateSlots(count);
    if (slots.get_deleter().mapped != 0) slots.get_deleter().pool = slot_pool;
    return slots;
}

DrawPreparation::DrawPreparation(PipelineCache& pipeline_cache_, AmdGpu::SrtBook& srt_book_,
                                 const DrawPrepOptions& options_)
    : pipeline_cache{pipeline_cache_}, options{options_}, srt_book{srt_book_},
      trust{ReadPrepTrustOptions(srt_book_.TrustRanges()), srt_book_} {
    const u32 cpus = ZarnThreads::Available();
    num_workers =
        options.workers >= 0 ? static_cast<u32>(options.workers) : WorkerCount(nullptr, cpus);
    if (num_workers != 0) {
        slot_pool->Attach([](void* bell) { static_cast<Bell*>(bell)->Ring(); }, &scan_bell);
        try {
            scanner = std::jthread{[this](std::stop_token stop) { ScannerLoop(stop); }};
            workers.reserve(num_workers);
            for (u32 i = 0; i < num_workers; ++i) {
                workers.emplace_back([this, i](std::stop_token stop) { WorkerLoop(stop, i); });
            }
        } catch (const std::system_error&) {
            // The threads already started are stopped by the destructor of
            // the members; the error is the object's.
            for (std::jthread& worker : workers)
                worker.request_stop();
            scanner.request_stop();
            work_cv.notify_all();
            scan_bell.Ring();
            throw std::system_error{std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "thread constructor failed"};
        }
    }
    std::printf("GPU: draw preparation workers: %u (+1 scanner, %u hardware threads)\n",
                num_workers, cpus);
    std::fflush(stdout);
}

DrawPreparation::~DrawPreparation() {
    // Submissions kept alive elsewhere give their arrays back after the
    // scanner is gone.
    slot_pool->Detach();
    for (std::jthread& worker : workers)
        worker.request_stop();
    scanner.request_stop();
    work_cv.notify_all();
    scan_bell.Ring();
    for (auto it = workers.rbegin(); it != workers.rend(); ++it) {
        if (it->joinable()) it->join();
    }
    if (scanner.joinable()) scanner.join();
}

void DrawPreparation::Bell::Ring() {
    word.fetch_add(1, std::memory_order_seq_cst);
    if (sleeping.load(std::memory_order_seq_cst)) Common::FutexWake(word);
}

void DrawPreparation::Bell::Sleep(u32 seen) {
    Common::FutexWait(word, seen);
}

std::shared_ptr<DrawPreparation::Submission> DrawPreparation::Queued(u64 id) const {
    if (queue.empty() || id < queue.front()->id) return {};
    const u64 at = id - queue.front()->id;
    if (at < queue.size() && queue[at]->id == id) return queue[at];
    for (const auto& submission : queue) {
        if (submission->id == id) return submission;
    }
    return {};
}

u64 DrawPreparation::Rebases() const {
    std::scoped_lock lock{mutex};
    return rebases;
}

std::shared_ptr<DrawPreparation::Submission> DrawPreparation::Build(std::span<const u32> dwords) {
    if (num_workers == 0) return {};
    auto submission = std::make_shared<Submission>();
    submission->dwords.assign(dwords.begin(), dwords.end());
    const PacketCounts counts = CountPackets(submission->dwords);
    submission->num_draws = counts.draws;
    submission->num_work = counts.work;
    submission->unprepared = submission->num_draws < options.min_draws;
    submission->draws = TakeSlots(submission->num_draws);
    return submission;
}

void DrawPreparation::Enqueue(u64 id, std::shared_ptr<Submission> submission) {
    if (!submission) return;
    submission->id = id;
    const bool unprepared = submission->unprepared;
    bool ring = true;
    {
        std::scoped_lock lock{mutex};
        queue.push_back(std::move(submission));
        // An unprepared submission is scanned only for the state the next
        // ones start from: a run of them waits for a prepared one or for a
        // batch, so that the scanner wakes once for the run, not for each.
        if (unprepared && ++unrung_unprepared < UnpreparedScanBatch) {
            ring = false;
        } else {
            unrung_unprepared = 0;
        }
    }
    if (ring) scan_bell.Ring();
}

void DrawPreparation::BeginSubmission(u64 id, const AmdGpu::Regs& regs, u64 hash) {
    cursor = 0;
    current.reset();
    if (num_workers == 0) return;
    // A reused array may put this submission's slots where the last one's
    // were: nothing decided there may vouch for them.
    trust.NewSubmission();
    current_id.store(id, std::memory_order_relaxed);
    bool wake = false;
    std::unique_lock lock{mutex};
    if (!started) {
        scan_start_regs = regs;
        base_regs = regs;
        scan_start_hash = base_hash = hash;
        first_id = base_id = id;
        started = true;
        wake = true;
    }
    if (!queue.empty() && id > base_id + 64 && queue.front()->id < id && !queue.front()->scanned) {
        // The scanner is too far behind to catch up: start over from the
        // processor's own state.
        base_regs = regs;
        base_id = id;
        base_hash = hash;
        while (!queue.empty() && queue.front()->id < id)
            queue.pop_front();
        ++rebases;
        wake = true;
    }
    current = Queued(id);
    lock.unlock();
    if (wake) scan_bell.Ring();
}

// How often the processor publishes its place in a submission: a worker
// behind it may prepare this many draws it will not use, and the line the
// worker reads moves once per this many draws.
constexpr u32 PassedEvery = 8;

const PreparedDraw* DrawPreparation::NextDraw() {
    if (!current || cursor >= current->num_draws) return nullptr;
    const u32 at = cursor++;
    // Every draw before this one is done with its slot.
    if (at % PassedEvery == 0) current->passed.store(at, std::memory_order_relaxed);
    // No worker fills an unprepared submission's slots: the lookup goes
    // without one rather than check an empty slot.
    if (current->unprepared || ZarnRuntime::OptimizationDisabled(NextDrawOffBit)) return nullptr;
    // A worker filled the slots on another core, so each line the lookup
    // reads is a miss it waits for. The next draw's slot is asked for now
    // and arrives while this draw is looked up and posted.
    if (at + 1 < current->num_draws) {
        const auto* next = reinterpret_cast<const char*>(&current->draws[at + 1]);
        // The slots are not line-aligned: the last one is its last byte's.
        constexpr std::size_t Last = sizeof(PreparedDraw) - 1;
        for (std::size_t at_byte = 0; at_byte < Last + 64; at_byte += 64)
            __builtin_prefetch(next + std::min(at_byte, Last), 0, 3);
    }
    return &current->draws[at];
}

void DrawPreparation::EndSubmission() {
    if (current) {
        std::scoped_lock lock{mutex};
        current->consumed = true;
    }
    current.reset();
    Collect();
}

void DrawPreparation::Collect() {
    if (num_workers == 0) return;
    bool changed = false;
    {
        std::scoped_lock lock{mutex};
        while (!queue.empty() && started) {
            Submission& front = *queue.front();
            if (!front.consumed) break;
            if (front.id >= first_id) {
                if (!front.scanned) break;
                ApplyDelta(base_regs, front.delta);
                base_id = front.id + 1;
                base_hash = front.hash_end;
                changed = true;
            }
            queue.pop_front();
        }
        // The scanner waits for the base only while below it.
        changed = changed && scan_next < base_id;
    }
    // The scanner may have fallen below the new base; one at or past it
    // has nothing new to do. A higher base makes no submission claimable,
    // so no worker needs waking.
    if (changed) scan_bell.Ring();
}

void DrawPreparation::Count(bool was_used) {
    ++(was_used ? used : not_used);
    if (!options.frame_stats) return;
    if ((static_cast<u32>(used) + static_cast<u32>(not_used)) % 1024 != 0) return;
    const u64 now = NowNs();
    if (stats_ns == 0) {
        stats_ns = now;
        return;
    }
    if (now - stats_ns < 5'000'000'000ull) return;
    std::printf("Draw preparation: %llu prepared pipelines used, %llu not (%u workers, %llu "
                "scanner rebases)\n",
                static_cast<unsigned long long>(used), static_cast<unsigned long long>(not_used),
                num_workers, static_cast<unsigned long long>(Rebases()));
    std::fflush(stdout);
    stats_ns = now;
    used = 0;
    not_used = 0;
}

void DrawPreparation::ScannerLoop(std::stop_token stop) {
    NamePrepThread("zarn:DrawScan");
    auto regs = std::make_unique<AmdGpu::Regs>();
    u64 hash = 0;
    u64 next = 0;
    {
        std::unique_lock lock{mutex};
        if (!scan_bell.Wait(lock, stop, [&] { return started; })) return;
        *regs = scan_start_regs;
        hash = scan_start_hash;
        next = scan_next = first_id;
    }
    AmdGpu::RegDirty dirty;
    while (!stop.stop_requested()) {
        std::shared_ptr<Submission> submission;
        {
            std::unique_lock lock{mutex};
            const auto has_work = [&] {
                return next < base_id || (!queue.empty() && queue.back()->id >= next);
            };
            const bool ready =
                scan_bell.Wait(lock, stop, [&] { return has_work() || slot_pool->HasUpkeep(); });
            if (!ready) return;
            // Queued submissions first: the processor may be waiting on them,
            // while the pool's arrays are only wanted at a later submit.
            if (!has_work()) {
                lock.unlock();
                (void)slot_pool->Upkeep();
                continue;
            }
            if (next < base_id) {
                *regs = base_regs;
                hash = base_hash;
                next = scan_next = base_id;
                continue;
            }
            submission = Queued(next);
            if (!submission) {
                // Popped before the scanner reached it: the state goes on
                // from here, and its slots will not match until a rebase.
                next = scan_next = std::max(next + 1, queue.front()->id);
                continue;
            }
        }
        submission->hash_begin = hash;
        dirty.Clear();
        WalkPackets(submission->dwords, [&](const u32* packet, u32 length) {
            AmdGpu::Liverpool::ApplyGraphicsRegisterPacket(*regs, packet, length, hash, &dirty);
        });
        AmdGpu::RegDelta& delta = submission->delta;
        delta.reset = !submission->dwords.empty() && dirty.all_dirty;
        delta.blocks.clear();
        delta.values.clear();
        delta.Capture(*regs, dirty);
        submission->hash_end = hash;
        {
            std::scoped_lock lock{mutex};
            submission->scanned = true;
            // Nobody claims an unprepared submission; its slots stay empty.
            submission->claimed = submission->unprepared;
            next = scan_next = next + 1;
        }
        // One submission became claimable: one worker takes it.
        if (!submission->unprepared) work_cv.notify_one();
    }
}

} // namespace Vulkan
