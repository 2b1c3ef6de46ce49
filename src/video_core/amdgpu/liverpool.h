// The guest GPU's command processor: executes graphics and compute command
// buffers on its own thread as coroutine tasks resumed round-robin, with the
// register file they program and the host commands other threads post.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <cstring>
#include <deque>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/slot_vector.h"
#include "common/types.h"
#include "common/unique_function.h"
#include "video_core/amdgpu/draw_path.h"
#include "video_core/amdgpu/pm4_cmds.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/amdgpu/srt_bookkeeping.h"

namespace AmdGpu {

// Answers whether a guest range is mapped and stores into it; the command
// processor refuses to touch anything else.
class MemoryChecker {
  public:
    virtual ~MemoryChecker() = default;
    virtual bool IsMapped(u64 address, u64 size) const = 0;
    // Stores the bytes whatever the guest's page protection, as the GPU's
    // own writes land; false, with nothing written, when the range is not
    // all mapped.
    virtual bool Write(u64 address, const void* bytes, u64 size) const = 0;
};

// Copies a store's bytes for a Write: the usual label of one or two dwords is
// one move, not a library call.
[[gnu::always_inline]] inline void CopyStoreBytes(void* to, const void* from, u64 size) {
    if (size == 4) {
        std::memcpy(to, from, 4);
    } else if (size == 8) {
        std::memcpy(to, from, 8);
    } else {
        std::memcpy(to, from, size);
    }
}

// The guest runtime's own answer (zarn_amdgpu_runtime).
const MemoryChecker& RuntimeMemoryChecker();

enum class GateStage : u32 {
    SubmitDone = 0,
    Decoded = 1,
    Drained = 2,
    GuestWaitBegin = 3,
    GuestWaitEnd = 4,
};

// Frame-gate timing (ZARN_FRAME_GATE): where a frame's time goes between the
// guest's submit and the GPU going idle; printed every 5 s.
void NoteGateStage(GateStage stage);

// Intervals between timestamps written to the same address
// (ZARN_TIMESTAMP_DIAG), printed at most once a second.
void NoteGpuTimestamp(u64 address, u64 value, bool gpu_clock);

// The in-order body of a host command: runs and frees the command whose
// pointer the bytes hold.
void RunCommandTask(DrawPath* draw_path, const u8* bytes);

// The guest runtime's mask of switched-off optimisations, reached through a
// getter that the runtime-linked target installs; 0 while none is.
using DisabledOptimizationsGetter = u64 (*)();
void SetDisabledOptimizationsGetter(DisabledOptimizationsGetter getter);
u64 DisabledOptimizations();
// Mask bits the command processor itself reads.
inline constexpr u32 PendingFenceShortcutBit = 39;

// Statistics of graphics command buffers (ZARN_DCB_STATS), one row for
// buffers the guest submits and one for indirect buffers.
struct DcbStatsRow {
    u64 buffers = 0;
    u64 draw_buffers = 0;
    u64 draws = 0;
    u64 dispatches = 0;
    u64 indirect_buffers = 0;
    u64 dwords = 0;
    u64 max_draws = 0;
    // Of the buffers with draws, before their first draw.
    u64 clear_state_buffers = 0;
    u64 ctx_values = 0;
    u64 sh_values = 0;
    // Draws per buffer: 0, 1-9, 10-99, 100-499, 500-1999, 2000 and more.
    std::array<u64, 6> hist{};

    // Scans a buffer once without running it.
    void Note(std::span<const u32> dcb);
    // The row's line for a period of the given length.
    std::string Format(const char* name, double seconds) const;
};

// GPU core clock of the base console model.
inline constexpr u64 GpuCoreClock = 800'000'000;
u64 GpuClockValue();

class Liverpool {
  public:
    static constexpr u32 NumQueues = 57;
    static constexpr u32 MaxComputeQueues = 56;
    static constexpr u32 PartialPacketDwords = 1024;
    // Levels of indirect buffers below a submitted buffer.
    static constexpr u32 MaxIndirectDepth = 16;
    static constexpr u32 ConstantRamBytes = 48 * 1024;

    struct Task {
        struct promise_type {
            Task get_return_object() {
                return Task{std::coroutine_handle<promise_type>::from_promise(*this)};
            }
            std::suspend_always initial_suspend() noexcept { return {}; }
            std::suspend_always final_suspend() noexcept { return {}; }
            void return_void() {}
            void unhandled_exception();
        };
        using Handle = std::coroutine_handle<promise_type>;

        Task() = default;
        explicit Task(Handle h) : handle{h} {}
        Task(Task&& other) noexcept : handle{std::exchange(other.handle, {})} {}
        Task& operator=(Task&& other) noexcept {
            if (this != &other) {
                if (handle) handle.destroy();
                handle = std::exchange(other.handle, {});
            }
            return *this;
        }
        // A parent destroyed while it waits takes its child with it.
        ~Task() {
            if (handle) handle.destroy();
        }
        Handle Release() { return std::exchange(handle, {}); }

        Handle handle;
    };

    struct PendingFence {
        u64 address;
        u64 value;
        u32 size;
        u64 pipe_sequence;
    };

    struct AscQueueInfo {
        u64 ring_base;
        u32* read_pointer;
        u32 ring_dwords;
        u32 pipe;
        std::array<u32, PartialPacketDwords> partial_packet;
        u32 partial_dwords;
        // Dwords still to drop of a cut packet too large for the store.
        u32 skip_dwords;
    };

    // A DispatchDirect whose counts a DMA of the same span overwrites.
    struct DispatchPatch {
        const u32* header;
        u64 counts;
    };

    struct GpuQueue {
        std::mutex lock;
        std::atomic<u32> dcb_copy_offset{0};
        std::atomic<u32> ccb_copy_offset{0};
        std::vector<u32> dcb_copy;
        std::vector<u32> ccb_copy;
        std::deque<Task::Handle> tasks;
        std::array<u32, ComputeStateRegs> compute_state{};
    };

    explicit Liverpool(const MemoryChecker& checker);
    ~Liverpool();
    Liverpool(const Liverpool&) = delete;
    Liverpool& operator=(const Liverpool&) = delete;

    void SubmitGfx(std::span<const u32> dcb, std::span<const u32> ccb);
    void SubmitAsc(u32 vqid, std::span<const u32> acb);
    void SubmitDone();
    bool IsGpuIdle() const;
    void ReserveCopyBufferSpace();
    // Returns the queue id, record index + 1.
    u32 MapComputeQueue(u64 ring_base, u32* read_pointer, u32 ring_dwords, u32 pipe);

    template <bool wait, typename F> void SendCommand(F&& func) {
        if constexpr (wait) {
            std::atomic<bool> done{false};
            PostCommand([&func, &done] {
                func();
                done.store(true, std::memory_order_release);
                done.notify_all();
            });
            done.wait(false, std::memory_order_acquire);
        } else {
            PostCommand(std::forward<F>(func));
        }
    }

    void SetDrawPath(DrawPath* draw_path) { rasterizer = draw_path; }

    // Applies one graphics register packet to a file; also used by draw
    // preparation on its private copies.
    static bool ApplyGraphicsRegisterPacket(Regs& regs, const u32* header, u32 length, u64& hash,
                                            RegDirty* dirty) {
        return ApplyRegisterPacket(regs, header, length, hash, dirty);
    }

    // Bodies handed to the draw path's in-order runner.
    static void RunEventWriteEop(DrawPath* draw_path, const u8* bytes);
    static void RunEventWriteEos(DrawPath* draw_path, const u8* bytes);
    static void RunReleaseMem(DrawPath* draw_path, const u8* bytes);
    static void RunWriteData(DrawPath* draw_path, const u8* bytes);
    static void RunDmaData(DrawPath* draw_path, const u8* bytes);
    static void SignalFlip(DrawPath* draw_path, const u8* bytes);

    // The value a fence not yet written will leave at address.
    bool PendingFenceValue(u64 address, u32& value) const;
    void SrtNoteGpuLabelPacket(const u32* header, u64 sequence);

    Regs regs{};
    u32 index_buffer_size = 0;
    std::array<u32, 8> cb_extent_hint{};
    u32 db_extent_hint = 0;
    RegDirty reg_dirty;
    std::deque<PendingFence> pending_fences;
    u64 reg_stream_hash = 0;
    u64 next_submission_id = 0;
    Common::SlotVector<AscQueueInfo> compute_queues{Common::SlotVectorHeap{64}};
    std::array<GpuQueue, NumQueues> queues;
    std::atomic<u32> active_queue_count{1};
    u64 indirect_args_base = 0;
    u32 occlusion_slots = 8;
    u64 occlusion_counter = 0;
    std::atomic<u32> ce_counter{0};
    std::atomic<u32> de_counter{0};
    DrawPath* rasterizer = nullptr;
    bool guest_markers = false;
    GpuLabelTable& gpu_labels = Vulkan::g_srt_gpu_labels;

    // Readable from any thread.
    std::atomic<u64> cmd_count{0};
    // Time spent running host commands on this thread (ZARN_FRAME_STATS).
    std::atomic<u64> cmd_ns{0};
    std::atomic<u64> gpu_idle_ns{0};
    std::atomic<u64> cp_thread_id{0};

  private:
    Task ProcessGraphics(std::span<const u32> dcb, std::span<const u32> ccb, u64 submission_id,
                         u32 depth);
    bool WalkGraphics(const u32*& cur, u32& remaining);
    // The extent hints that follow a context register packet at offset.
    [[gnu::noinline]] void NoteExtentHints(const u32* cur, u32 remaining, u32 offset);
    // An SH packet at a compute offset: the queue's compute state.
    [[gnu::noinline]] void NoteComputeState(const u32* cur, u32 offset);
    // A draw of the walk: the hash goes in and comes back.
    [[gnu::noinline]] u64 WalkDraw(const char* name, bool indexed, u32 offset, const u32* at,
                                   u64 hash);
    // The graphics packets off the walk's hot path; returns the dwords a
    // CondExec skips.
    u32 ExecuteGraphicsPacket(const u32* packet, u32 length);
    void ExecuteNopMarker(const u32* packet, u32 length);
    // Waits for the draw pipe before the packets that must not overtake it.
    void DrainBeforeGraphicsPacket(u32 opcode);
    // a1: Vulkan::SrtA1(), which the walk reads once.
    void ExecuteWriteData(const u32* packet, u32 length, bool a1);
    void PostWriteData(const u32* packet, u32 length, u64 address, u32 bytes);
    Task ProcessCeUpdate(std::span<const u32> ccb, u32 depth, const bool* de_finished);
    Task ProcessCompute(std::span<const u32> acb, u32 vqid, bool ring, u32 depth);

    void Process(std::stop_token stop);
    // Checked before every packet: the common case stays inline.
    void ProcessCommands() {
        if (pending_commands.load(std::memory_order_acquire) != 0) RunHostCommands();
    }
    void RunHostCommands();
    void PostCommand(Common::UniqueFunction<void> func);

    // False, with an error line, for a range outside guest memory.
    bool CheckMapped(u64 address, u64 size, const char* what) const {
        if (memory.IsMapped(address, size)) [[likely]]
            return true;
        RefuseUnmapped(address, size, what);
        return false;
    }
    void RefuseUnmapped(u64 address, u64 size, const char* what) const;
    // Every store into guest memory goes through here: false, with an error
    // line, for a range outside guest memory.
    bool StoreGuest(u64 address, const void* bytes, u64 size, const char* what) const {
        if (memory.Write(address, bytes, size)) [[likely]]
            return true;
        RefuseUnmapped(address, size, what);
        return false;
    }
    // A WriteData's data stored at once, noted in the write log. Inline: the
    // graphics walk's label writes take this path.
    [[gnu::always_inline]] void StoreWriteData(u64 address, const u32* data, u32 bytes) const {
        if (StoreGuest(address, data, bytes, "WriteData destination")) {
            WriteLogNote(address, data, bytes, 1);
        }
    }
    // A MemSemaphore signal (false: the packet waits) and the store of a new
    // count.
    bool SignalSemaphore(const PacketView& p, volatile u64* sem) const;
    void StoreSemaphore(volatile u64* sem, u64 value) const;
    bool WriteLabel(u64 address, u64 value, u32 size);
    void SignalEop(const u32* packet);
    void SignalReleaseMem(const u32* packet, u32 interrupt_id, bool plain = false);
    void ExecuteEventWrite(const u32* packet, u32 length);
    [[gnu::noinline, gnu::cold]] static void ExecuteEventWrite(u32 type, u32 index);
    // Shared by the walkers: the checks of an indirect buffer (false:
    // dropped) and a MemSemaphore's word (null: refused).
    bool CheckIndirectBuffer(const PacketView& p, u32 depth, const char* what,
                             std::span<const u32>& span) const;
    volatile u64* MappedSemaphore(const PacketView& p) const;
    // Pending-fence records of fences whose bodies were deferred.
    void NotePendingFences(const u32* packet);
    void NotePendingReleaseMem(const u32* record);
    // The wait's fields come from the packet's own words: a short packet
    // reads 0 for the words it lacks.
    void ReportStuckWait(const char* name, const PacketView& packet);
    void NotePendingFence(u64 address, u64 value, u32 size);
    // A pending fence the draw path and the write log hear of as well.
    void NotePendingLabel(u64 address, u64 value, u32 size, u32 log_source);
    void PrunePendingFences();
    bool ReadWaitValue(const PacketView& packet, u32& value) const;
    std::span<const u32> CopyToBuffer(std::vector<u32>& buffer, std::atomic<u32>& offset,
                                      std::span<const u32> span, const char* which);

    const MemoryChecker& memory;
    std::array<u8, ConstantRamBytes> constants_heap{};
    // The bytes of a deferred WriteData: this object, then the packet.
    // Reused by the processor thread; the draw path copies them.
    std::vector<u8> write_data_record;
    std::atomic<u32> pending_submissions{0};
    std::atomic<bool> work_retired{true};
    std::atomic<u32> pending_commands{0};
    std::atomic<bool> submit_done_flag{false};
    std::mutex wake_mutex;
    std::condition_variable_any wake_cv;
    std::deque<Common::UniqueFunction<void>> host_commands;
    std::atomic<s32> current_queue{-1};
    std::jthread cp_thread;
};

} // namespace AmdGpu
