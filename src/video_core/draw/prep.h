// Look-ahead draw preparation. The guest thread that submits a graphics
// command buffer hands a copy of it here with one empty slot per draw
// packet; a scanner thread records per submission which register blocks it
// changed and the running register-packet hash, and worker threads rebuild
// the register file at each submission's start and fill its slots: the
// pipeline key, the resource-table walks' results and the descriptors. The
// command processor takes the slot of each draw packet in order; a slot is a
// hint, used only while its register hash equals the live one.
//
// Every pointer of a slot points into the slot or into arena chunks its
// submission owns: a slot lives exactly as long as its submission.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <vulkan/vulkan.hpp>

#include "common/types.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/srt_walker.h"
#include "amdgpu/regs.h"
#include "amdgpu/resource.h"
#include "video_core/draw/pipelines/key.h"
#include "video_core/draw/prep_options.h"
#include "video_core/draw/prep_trust.h"

namespace Vulkan {

class PipelineCache;
class Program;

// A memory wait a preparation relied on being met.
struct SrtMetWait {
    u64 address;
    u32 reference;
    u32 mask;
    u8 function;  // register-memory compare function 0 to 6
    u8 semaphore; // 1: holds while the 8 bytes at address are not zero
    friend bool operator==(const SrtMetWait&, const SrtMetWait&) = default;
};
static_assert(sizeof(SrtMetWait) == 24);

struct PreparedStage {
    // The stage program's Info, which is also the Program's address: binding
    // finds the stage by it.
    const Shader::Info* info;
    u64 hash;
    u32 hw_stage; // 0 PS, 1 VS, 2 GS, 3 ES, 4 HS, 5 LS
    u64 code_address;
    const u32* flat_data;
    u32 num_flat_data;
    const AmdGpu::Image* images;
    const u64* image_hashes;
    const AmdGpu::Sampler* samplers;
    // A host-supplied buffer's entry is the placeholder {1, 0}.
    const AmdGpu::Buffer* buffers;
    // Binding uses the stage only while these equal the Info's counts.
    u32 num_images;
    u32 num_samplers;
    u32 num_buffers;
};

struct PreparedVertexInputs {
    struct Range {
        u64 begin;
        u64 end;
    };
    const vk::VertexInputAttributeDescription2EXT* attributes;
    const vk::VertexInputBindingDescription2EXT* bindings;
    const AmdGpu::Buffer* buffers;
    // Per attribute with a non-empty V#, in order: its merged range.
    const u8* range_index;
    const Range* ranges;
    u32 num_attributes;
    u32 num_ranges;
    u64 buffers_hash;
    u8 valid;
};

// One draw's slot. `status` is 0 until a worker fills the slot; it is stored
// last with release ordering and must be read first with acquire ordering,
// and nothing else of the slot means anything unless it reads 1 (a reused
// array keeps an earlier submission's fields under a cleared status).
struct PreparedDraw {
    static constexpr u32 MaxReadPages = 24;
    static constexpr u32 ManyReadPages = 255;
    static constexpr u32 MaxStages = 6;
    // The top bit of a check's length: equal to the same check of
    // dedup_from.
    static constexpr u32 CheckDedupBit = 0x80000000u;

    std::atomic<u32> status; // 0 not prepared, 1 prepared, 2 preparation failed
    u64 reg_hash;
    u64 stamp;
    u8 clean;
    u8 after_wait;
    u8 wait_state;
    u32 num_wait_pages;
    const u64* wait_pages;
    u32 num_met_waits;
    const SrtMetWait* met_waits;
    const u8* check_bytes;
    const PreparedDraw* dedup_from;
    u32 num_read_pages;
    u64 read_pages[MaxReadPages];
    u32 ptr_page_mask;
    const Shader::SrtCheck* checks;
    const Shader::SrtGuestRun* guest_runs;
    u32 num_guest_runs;
    u32 num_checks;
    GraphicsPipelineKey key;
    u64 key_hash;
    u32 num_stages;
    PreparedStage stages[MaxStages];
    PreparedVertexInputs vertex_inputs;
};

// PreparedDraw is an aggregate, so zero pages are zero slots without a write.
static_assert(std::is_aggregate_v<PreparedDraw> && std::is_trivially_destructible_v<PreparedDraw>);

class SlotPool;

// A submission's slots. A large array maps its own pages, in huge pages
// where the host has them: they read as zero until first written, so the
// submit call neither clears them nor takes a fault per page for them. An
// array with a pool goes back to it, its statuses as the workers left them.
struct SlotMemory {
    std::size_t mapped = 0; // bytes mapped; 0 for slots from the heap
    std::shared_ptr<SlotPool> pool;
    void operator()(PreparedDraw* slots) const noexcept;
};
using SlotArray = std::unique_ptr<PreparedDraw[], SlotMemory>;

// Mapped slot arrays of ended submissions, kept for later ones. A fresh
// mapping is paid for by its first writer, the worker, with a fault that
// clears each 2 MiB page (on a virtual machine some milliseconds, while the
// command processor went past hundreds of slots), and the processor's reads
// of slots not yet written mapped the zero page, whose replacement under the
// worker interrupted the processor's core. The scanner, an idle thread, sets
// the statuses of an array given back to 0 before it is handed out again,
// and then brings in the pages of the kept arrays nobody wrote yet. Any
// thread may give an array back.
class SlotPool {
  public:
    static constexpr std::size_t MaxArrays = 4;
    static constexpr std::size_t MaxBytes = std::size_t{256} << 20;

    SlotPool() = default;
    ~SlotPool();
    SlotPool(const SlotPool&) = delete;
    SlotPool& operator=(const SlotPool&) = delete;

    // A cleared array of at least count slots, or empty.
    SlotArray Take(u32 count, const std::shared_ptr<SlotPool>& self);
    // The array's deleter: keeps it for clearing, or unmaps it when the pool
    // is full or detached.
    void Give(PreparedDraw* slots, std::size_t mapped) noexcept;
    // The scanner: clears one array given back, else brings in one huge page
    // of a kept array; false when there was nothing to do.
    bool Upkeep();
    [[nodiscard]] bool HasUpkeep() const { return chores.load(std::memory_order_seq_cst) != 0; }
    // Called after a Give, under the pool's lock, until Detach.
    void Attach(void (*wake)(void*), void* context);
    // From then on arrays given back are unmapped and nobody is woken.
    void Detach();

  private:
    struct Entry {
        PreparedDraw* slots = nullptr;
        std::size_t mapped = 0;
        std::size_t populated = 0; // bytes from the start brought in
    };
    // Under the lock, after every change of what Upkeep would do.
    void CountChores();

    std::mutex mutex;
    std::array<Entry, MaxArrays> cleared{};
    std::array<Entry, MaxArrays> given{};
    std::size_t num_cleared = 0;
    std::size_t num_given = 0;
    // Arrays the scanner holds outside the lock while it clears them.
    std::size_t num_clearing = 0;
    std::size_t kept_bytes = 0;
    // The array whose pages the scanner brings in outside the lock, taken
    // or not: one given back meanwhile and not kept is unmapped only after.
    PreparedDraw* populating = nullptr;
    std::size_t populating_mapped = 0;
    bool release_populating = false;
    bool can_populate = true;
    std::atomic<std::size_t> chores{0};
    bool detached = false;
    void (*wake)(void*) = nullptr;
    void* wake_context = nullptr;
};

// What a worker's selection fills during PrepareGraphicsPipeline: the
// worker's private Info copies, the stages found and what the walks read.
struct PrepWorker {
    struct StageEntry {
        const Program* program;
        u64 hash;
        u32 hw_stage;
        u64 code_address;
        const std::vector<u32>* flat_data;
    };
    std::unordered_map<const Program*, std::unique_ptr<Shader::Info>> infos;
    std::array<StageEntry, PreparedDraw::MaxStages> stage_entries{};
    u32 num_stages = 0;
    std::vector<u64> read_pages;
    std::vector<u64> ptr_pages;
    std::vector<Shader::SrtCheck> checks;
    std::vector<u8> check_bytes;
    std::vector<Shader::SrtGuestRun> guest_runs;
    bool failed = false;

    void ResetDraw();
};

// A register-memory wait nobody on the GPU side will satisfy, by address
// and compare function.
struct SrtWaitSite {
    u64 address;
    u32 function;
    u32 last_reference;
    u64 count;
};
inline constexpr std::size_t MaxSrtWaitSites = 64;
// The waits workers met ahead of time and could not: unmet, satisfied by
// a GPU label, and by kind (0 CPU, 1 semaphore, 2 rewind).
extern std::atomic<u64> g_srt_waits_unmet;
extern std::atomic<u64> g_srt_waits_gpu;
extern std::array<std::atomic<u64>, 3> g_srt_wait_kinds;
extern std::mutex g_srt_wait_sites_mutex;
extern std::vector<SrtWaitSite> g_srt_wait_sites;
extern std::atomic<u64> g_srt_wait_sites_lost;

// Set by the page manager's walk fix-up hook when a walk reads GPU-written
// memory; preparation clears it before each draw.
extern thread_local bool g_srt_walk_gpu_leaf;

class DrawPreparation {
  public:
    struct Submission {
        u64 id = 0;
        std::vector<u32> dwords;
        SlotArray draws;
        u32 num_draws = 0;
        // Its draw and dispatch packets; ~0 when it calls an indirect buffer,
        // whose packets are not counted.
        u32 num_work = 0;
        std::vector<std::unique_ptr<u32[]>> chunks;
        u64 hash_begin = 0;
        u64 hash_end = 0;
        AmdGpu::RegDelta delta;
        // Fewer draws than the options' least: scanned for the register
        // state of later submissions, but no worker claims it and its slots
        // stay empty.
        bool unprepared = false;
        bool scanned = false;
        bool claimed = false;
        bool consumed = false;
        // Draws the command processor has gone past, published every few
        // draws on a line of its own: nobody reads their slots again, so the
        // worker leaves them and prepares the ones the processor is coming to.
        alignas(64) std::atomic<u32> passed{0};
        // The next block of draws a worker may claim. Workers share a long
        // submission a block at a time, each claim past the last one and the
        // processor's place, where one worker alone fell behind the processor.
        alignas(64) std::atomic<u32> next_block{0};
    };

    // Starts the scanner and the workers (none with 0 workers, when every
    // call below does nothing).
    // srt_book: the command processor's bookkeeping, which the walks read.
    DrawPreparation(PipelineCache& pipeline_cache, AmdGpu::SrtBook& srt_book,
                    const DrawPrepOptions& options = {});
    ~DrawPreparation();
    DrawPreparation(const DrawPreparation&) = delete;
    DrawPreparation& operator=(const DrawPreparation&) = delete;

    // The submitting guest thread, before it takes the processor's queue
    // lock; empty without workers.
    std::shared_ptr<Submission> Build(std::span<const u32> dwords);
    // The same thread under the queue lock, with consecutive ids.
    void Enqueue(u64 id, std::shared_ptr<Submission> submission);

    // The command-processor thread only.
    void BeginSubmission(u64 id, const AmdGpu::Regs& regs, u64 hash);
    const PreparedDraw* NextDraw();
    void EndSubmission();
    void Collect();
    // After the pipeline lookup of a draw that was given a slot.
    void Count(bool used);

    // The submission the processor runs, for keep-alives past its end.
    [[nodiscard]] const std::shared_ptr<Submission>& Current() const { return current; }
    [[nodiscard]] u32 NumWorkers() const { return num_workers; }
    // Slots found valid and not since the last statistics line; the
    // command-processor thread's.
    [[nodiscard]] u64 Used() const { return used; }
    [[nodiscard]] u64 NotUsed() const { return not_used; }
    [[nodiscard]] u64 Rebases() const;

    // The worker count for a ZARN_PREP_WORKERS value (null when unset) and
    // a CPU count: the value within 0..16; unset, empty or malformed (which
    // prints one line naming the switch), half the CPUs within 1..8.
    [[nodiscard]] static u32 WorkerCount(const char* value, u32 cpus);
    // An array of count zero-filled slots.
    [[nodiscard]] static SlotArray AllocateSlots(u32 count);
    // An array of count slots with every status 0: a pooled one when there
    // is one large enough, else a fresh one that goes back to the pool.
    [[nodiscard]] SlotArray TakeSlots(u32 count);
    // The draw packets of a command buffer, by the walk every stage shares.
    [[nodiscard]] static u32 CountDraws(std::span<const u32> dwords);
    // The draw and dispatch packets of a command buffer, ~0 when it calls an
    // indirect buffer.
    [[nodiscard]] static u32 CountWork(std::span<const u32> dwords);
    // A slot belongs to the draw only when prepared and its hash is the live
    // one.
    [[nodiscard]] static bool SlotMatches(const PreparedDraw& slot, u64 packet_hash) {
        return slot.status.load(std::memory_order_acquire) == 1 && slot.reg_hash == packet_hash;
    }
    // Whether a matching slot may stand in for the draw's own lookup, and
    // the statistics of those decisions; the command-processor thread's.
    [[nodiscard]] PrepTrust& Trust() { return trust; }

  private:
    // The queued submission of an id, or empty; under the mutex.
    std::shared_ptr<Submission> Queued(u64 id) const;
    void ScannerLoop(std::stop_token stop);
    void WorkerLoop(std::stop_token stop, u32 index);

    PipelineCache& pipeline_cache;
    AmdGpu::Regs scan_start_regs{};
    u64 scan_start_hash = 0;
    u64 first_id = 0;
    AmdGpu::Regs base_regs{};
    u64 base_id = 0;
    u64 base_hash = 0;
    u64 rebases = 0;
    bool started = false;
    mutable std::mutex mutex;
    // The one sleeper of a futex word. The scanner, woken once per
    // submission, sleeps on it rather than on a condition variable, whose
    // mutex comes back from every wait marked contended: each wake-up then
    // cost a second system call, in the unlock, that woke nobody.
    class Bell {
      public:
        // As a condition variable's wait with a stop token, the mutex held
        // on entry and on return.
        template <typename Ready>
        bool Wait(std::unique_lock<std::mutex>& lock, std::stop_token& stop, Ready&& ready) {
            for (;;) {
                // Read before the check: a ring after it moves the word and
                // the sleep returns at once.
                const u32 seen = word.load(std::memory_order_seq_cst);
                sleeping.store(true, std::memory_order_seq_cst);
                const bool is_ready = ready();
                if (is_ready || stop.stop_requested()) {
                    sleeping.store(false, std::memory_order_relaxed);
                    return is_ready;
                }
                lock.unlock();
                Sleep(seen);
                lock.lock();
            }
        }
        // After the change, made under the mutex, that the sleeper waits for.
        void Ring();

      private:
        void Sleep(u32 seen);
        std::atomic<u32> word{0};
        std::atomic<bool> sleeping{false};
    };

    // The scanner waits on scan_bell for queued submissions; the workers on
    // work_cv for scanned ones, woken one per submission so that a frame's
    // few submissions do not wake every worker.
    Bell scan_bell;
    std::condition_variable_any work_cv;
    std::deque<std::shared_ptr<Submission>> queue;
    // The id the scanner goes on from; under the mutex.
    u64 scan_next = 0;
    // Unprepared submissions queued since the scanner was last rung; under
    // the mutex. The scanner is rung for every UnpreparedScanBatch-th of a
    // run, well inside the lag that forces a rebase, so that the base keeps
    // up and the run's copies are let go.
    static constexpr u32 UnpreparedScanBatch = 8;
    u32 unrung_unprepared = 0;
    // The workers read the current id at every draw they prepare, and the
    // command processor writes its cursor and counts at every draw it takes:
    // each on a line of its own, or every draw moves the line between them.
    alignas(64) std::atomic<u64> current_id{0};
    alignas(64) std::shared_ptr<Submission> current;
    u32 cursor = 0;
    u64 used = 0;
    u64 not_used = 0;
    alignas(64) const DrawPrepOptions options;
    u32 num_workers = 0;
    std::jthread scanner;
    std::vector<std::jthread> workers;
    // The time of the last statistics line; 0 before the first check.
    u64 stats_ns = 0;
    AmdGpu::SrtBook& srt_book;
    PrepTrust trust;
    std::shared_ptr<SlotPool> slot_pool = std::make_shared<SlotPool>();

    friend class PrepWorkerThread;
};

} // namespace Vulkan
