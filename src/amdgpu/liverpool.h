// The guest GPU's command processor: executes graphics and compute command
// buffers on its own thread as coroutine tasks resumed round-robin, with the
// register file they program and the host commands other threads post.
// Its owner hands it the guest memory it may touch, where its interrupts go
// and its switches.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "common/slot_vector.h"
#include "common/types.h"
#include "common/unique_function.h"
#include "amdgpu/cp_diagnostics.h"
#include "amdgpu/draw_path.h"
#include "amdgpu/liverpool_options.h"
#include "amdgpu/pm4_cmds.h"
#include "amdgpu/regs.h"
#include "amdgpu/srt_bookkeeping.h"

namespace AmdGpu {

// Answers whether a guest range is mapped, reads it and stores into it; the
// command processor touches guest memory through nothing else, so that the
// guest's own page protection never faults its thread.
class MemoryChecker {
  public:
    virtual ~MemoryChecker() = default;
    virtual bool IsMapped(u64 address, u64 size) const = 0;
    // Stores the bytes whatever the guest's page protection, as the GPU's
    // own writes land; false, with nothing written, when the range is not
    // all mapped.
    virtual bool Write(u64 address, const void* bytes, u64 size) const = 0;
    // Copies the bytes out whatever the guest's page protection; false when
    // the range is not all mapped.
    virtual bool Read(u64 address, void* bytes, u64 size) const = 0;
    // Where the range can be read in place whatever the guest's page
    // protection: the same bytes, possibly at another host address. Null
    // when it is not all mapped or not in one piece there. For command
    // buffers, which are walked where they lie.
    virtual const void* ReadView(u64 address, u64 size) const = 0;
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

// The video-out port as the command processor sees it: where its sixteen
// buffer labels lie, and a wait until one of them changes. A WaitRegMem on
// a label blocks the processor's thread here instead of polling.
class VideoOutLabels {
  public:
    virtual ~VideoOutLabels() = default;
    // The addresses of the first and the last label.
    virtual u64 FirstLabel() const = 0;
    virtual u64 LastLabel() const = 0;
    // Returns once holds() is true, testing it again after every label
    // release and every Wake.
    virtual void WaitVoLabel(const std::function<bool()>& holds) = 0;
    virtual void Wake() = 0;
};

// The interrupts the command processor raises.
namespace Interrupt {
// A compute queue's release raises the queue's pipe number, 0 to 6.
inline constexpr u32 Flip = 8;
inline constexpr u32 GpuIdle = 9;
inline constexpr u32 GraphicsEndOfPipe = 64;
} // namespace Interrupt

// Where the command processor's interrupts go. Signal is called from the
// processor thread and from the threads on which in-order work completes.
class InterruptSink {
  public:
    virtual ~InterruptSink() = default;
    virtual void Signal(u32 id) = 0;
    // The flip interrupt raised by a flip marker with its tag; a sink that
    // does not tell markers apart raises it plainly.
    virtual void SignalMarker(u32 id, u32 tag) {
        (void)tag;
        Signal(id);
    }
};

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

    // What tests and diagnostics may look at. The references stay valid for
    // the object's life; the whole is consistent only while the processor is
    // idle.
    struct StateView {
        const Regs& regs;
        const RegDirty& reg_dirty;
        u64 reg_stream_hash;
        u32 ce_counter;
        u32 de_counter;
        // Host commands run, their time on this thread (with frame
        // statistics on), and the time the thread slept.
        u64 cmd_count;
        u64 cmd_ns;
        u64 gpu_idle_ns;
        u64 cp_thread_id;
    };

    // The memory checker and the sink must outlive the object.
    Liverpool(const MemoryChecker& memory_, InterruptSink& interrupts_,
              const LiverpoolOptions& options_);
    // Stops the thread as Stop does.
    ~Liverpool();
    // Ends the processor's thread, which first runs everything it posted to
    // the draw path and leaves it; the object itself stays until destroyed.
    // Once stopped, submissions are no longer processed.
    void Stop();
    Liverpool(const Liverpool&) = delete;
    Liverpool& operator=(const Liverpool&) = delete;

    void SubmitGfx(std::span<const u32> dcb, std::span<const u32> ccb);
    void SubmitAsc(u32 vqid, std::span<const u32> acb);
    void SubmitDone();
    bool IsGpuIdle() const;
    void ReserveCopyBufferSpace();
    // Returns the queue id, record index + 1; 0, with nothing mapped, when
    // every one of the MaxComputeQueues ids is taken. The caller keeps map
    // and unmap apart from submissions to the queue.
    u32 MapComputeQueue(u64 ring_base, u32* read_pointer, u32 ring_dwords, u32 pipe);
    // False, with nothing changed, for an id that is not mapped.
    bool UnmapComputeQueue(u32 vqid);
    // The ring of a mapped queue; false for an id that is not mapped.
    bool ComputeQueueRing(u32 vqid, u64& ring_base, u32& ring_dwords) const;
    // A register the driver sets directly, outside any command buffer; an
    // offset outside the file is ignored.
    void WriteRegister(u32 offset, u32 value);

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
    DrawPath* GetDrawPath() const { return rasterizer; }
    // What the draw path reads on the processor's thread: the register file,
    // the extent hints kept beside it, the queue slot being processed (-1
    // none, 0 the graphics ring, above 0 a compute queue), that slot's
    // compute registers from COMPUTE_DISPATCH_INITIATOR on (the graphics
    // ring's while none is), and the thread's host id (0 before it starts).
    const Regs& Registers() const { return regs; }
    // The running hash over the register packets applied so far, as it
    // stands at the draw being made.
    u64 PacketHash() const { return reg_stream_hash; }
    // The register blocks written since the draw path last took them.
    RegDirty& RegisterDirty() { return reg_dirty; }
    u32 ColorExtentHint(u32 target) const { return cb_extent_hint[target]; }
    u32 DepthExtentHint() const { return db_extent_hint; }
    s32 CurrentQueue() const { return current_queue.load(std::memory_order_relaxed); }
    std::span<const u32> CurrentComputeRegisters() const {
        const s32 queue = CurrentQueue();
        return queues[queue > 0 ? static_cast<u32>(queue) : 0].compute_state;
    }
    u64 ThreadId() const { return cp_thread_id.load(std::memory_order_acquire); }
    // Called with every label the processor is about to write (end of pipe
    // and of shader, memory releases, data writes), before the store.
    using LabelWriteHook = void (*)(u64 address, u64 size);
    static void SetLabelWriteHook(LabelWriteHook hook);
    static void NoteLabelWrite(u64 address, u64 size) {
        if (const LabelWriteHook hook = label_write_hook.load(std::memory_order_acquire)) {
            hook(address, size);
        }
    }
    // The port whose label waits block the thread; null detaches it. Once
    // this returns the processor no longer waits on the previous port, which
    // its owner may then destroy.
    void SetVideoOutPort(VideoOutLabels* port);
    StateView State() const;
    // The frame-gate stages the driver sees (submit done, the guest's waits).
    void NoteGateStage(GateStage stage) { gate_stats.Note(stage); }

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
    // Remembers the label a packet writes; draw preparation calls it on its
    // own walks too.
    static void SrtNoteGpuLabelPacket(SrtBook& book, const u32* header, u64 sequence);
    // The resource-table bookkeeping of this processor, which the draw path
    // it is given shares; the draw path keeps it while its own threads
    // still read it, which may be past the processor's end.
    [[nodiscard]] SrtBook& Srt() { return *srt_book; }
    [[nodiscard]] std::shared_ptr<SrtBook> SharedSrt() { return srt_book; }

  private:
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

    // A MemSemaphore: a signal is done at once; a wait polls the word.
    struct SemaphoreOp {
        u64 address = 0;
        bool mapped = false;
        bool waits = false;
    };

    // A WaitRegMem across its turns. It keeps its own copy of the packet:
    // a compute packet may live in the partial store, which the next cut
    // overwrites.
    struct RegMemWait {
        std::array<u32, 7> words{};
        const char* name;
        bool graphics;
        // Passed through a pending fence before the first test.
        bool done = false;
        bool reported = false;
        u64 start = 0;
        PacketView Packet() const { return {words.data(), 7}; }
    };

    // ---- walkers ----
    Task ProcessGraphics(std::span<const u32> dcb, std::span<const u32> ccb, u64 submission_id,
                         u32 depth);
    bool WalkGraphics(const u32*& cur, u32& remaining);
    // The walk's two forms. The first stops at a packet that ends exactly
    // at the buffer's end and leaves it to the second, which checks the
    // cursor before each header and so runs it without reading past.
    enum class WalkStop : u8 { End, Suspend, LastPacket };
    template <bool ToTheEnd> WalkStop WalkGraphicsPackets(const u32*& cur, u32& remaining);
    // The extent hints that follow a context register packet at offset.
    [[gnu::noinline]] void NoteExtentHints(const u32* cur, u32 remaining, u32 offset);
    // An SH packet at a compute offset: the queue's compute state.
    [[gnu::noinline]] void NoteComputeState(const u32* cur, u32 offset);
    // A draw of the walk: the hash goes in and comes back.
    [[gnu::noinline]] u64 WalkDraw(PM4ItOpcode opcode, bool indexed, u32 offset, const u32* at,
                                   u64 hash);
    // The graphics packets off the walk's hot path; returns the dwords a
    // CondExec skips.
    u32 ExecuteGraphicsPacket(const u32* packet, u32 length);
    void ExecuteNopMarker(const u32* packet, u32 length);
    // Waits for the draw pipe before the packets that must not overtake it.
    void DrainBeforeGraphicsPacket(u32 opcode);
    // a1: whether the bookkeeping trusts ranges, which the walk reads once.
    void ExecuteWriteData(const u32* packet, u32 length, bool a1);
    void PostWriteData(const u32* packet, u32 length, u64 address, u32 bytes);
    void ExecuteEventWrite(const u32* packet, u32 length);
    [[gnu::noinline, gnu::cold]] static void ExecuteEventWrite(u32 type, u32 index);
    Task ProcessCeUpdate(std::span<const u32> ccb, u32 depth, const bool* de_finished);
    // guest_base: the guest address of the span's first dword, which the
    // span itself may read at another host address.
    Task ProcessCompute(std::span<const u32> acb, u64 guest_base, u32 vqid, bool ring, u32 depth);

    // ---- what the walkers share: waits, semaphores, children ----
    // Each Begin* clears the draw path's ring de-duplication first.
    SemaphoreOp BeginSemaphore(const PacketView& p);
    // One turn of a semaphore wait: takes a count once there is one.
    bool TakeSemaphore(u64 address);
    void StoreSemaphore(u64 address, u64 value) const;
    RegMemWait BeginWaitRegMem(const PacketView& p, bool graphics);
    // A graphics wait on a video-out label while no compute work is pending:
    // blocks until it holds (or the port goes) and returns true; false for
    // any other wait.
    bool WaitVideoOutLabel(const PacketView& p);
    // One turn of the wait: true once it holds (or its address was
    // refused). A graphics wait drains a busy draw pipe and tests again.
    bool PollWaitRegMem(RegMemWait& wait);
    bool ReadWaitValue(const PacketView& packet, u32& value) const;
    // The wait's fields come from the packet's own words: a short packet
    // reads 0 for the words it lacks.
    void ReportStuckWait(const char* name, const PacketView& packet);
    // False, with an error line, for an indirect buffer that is nested too
    // deep or not mapped; else its dwords.
    bool CheckIndirectBuffer(const PacketView& p, u32 depth, const char* what,
                             std::span<const u32>& span) const;
    // One turn of a child task; true once it has finished.
    static bool ResumeChild(Task& child) {
        child.handle.resume();
        return child.handle.done();
    }
    // A Rewind waits for its valid bit only with a draw path: false without.
    bool BeginRewind();
    static bool RewindValid(const PacketView& p);

    // ---- fences, labels and in-order work ----
    bool WriteLabel(u64 address, u64 value, u32 size);
    void SignalEop(const u32* packet);
    void SignalReleaseMem(const u32* packet, u32 interrupt_id, bool plain = false);
    // Pending-fence records of fences whose bodies were deferred.
    void NotePendingFences(const u32* packet);
    void NotePendingReleaseMem(const u32* record);
    void NotePendingFence(u64 address, u64 value, u32 size);
    // A pending fence the draw path and the write log hear of as well.
    void NotePendingLabel(u64 address, u64 value, u32 size, u32 log_source);
    void PrunePendingFences();
    u64 TimestampValue(u64 address, u32 data_select);

    // ---- core ----
    void Process(std::stop_token stop);
    // On the processor thread as it ends: drains and leaves the draw path.
    void LeaveDrawPath();
    // Checked before every packet: the common case stays inline.
    void ProcessCommands() {
        if (pending_commands.load(std::memory_order_acquire) != 0) RunHostCommands();
    }
    void RunHostCommands();
    void PostCommand(Common::UniqueFunction<void> func);
    std::span<const u32> CopyToBuffer(std::vector<u32>& buffer, std::atomic<u32>& offset,
                                      std::span<const u32> span, const char* which);
    void SignalInterrupt(u32 id) { interrupts.Signal(id); }
    void SignalFlipMarker(u32 tag) { interrupts.SignalMarker(Interrupt::Flip, tag); }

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
    // Every read of guest memory goes through these: false or null, with an
    // error line, for a range outside guest memory.
    bool ReadGuest(u64 address, void* bytes, u64 size, const char* what) const {
        if (memory.Read(address, bytes, size)) [[likely]]
            return true;
        RefuseUnmapped(address, size, what);
        return false;
    }
    const u32* GuestDwords(u64 address, u32 dwords, const char* what) const;
    // A submitted buffer, walked where the checker lets it be read; empty,
    // with an error line, when it cannot be.
    std::span<const u32> SubmittedSpan(std::span<const u32> span, const char* what) const;
    // A WriteData's data stored at once, noted in the write log. Inline: the
    // graphics walk's label writes take this path.
    [[gnu::always_inline]] void StoreWriteData(u64 address, const u32* data, u32 bytes) const {
        NoteLabelWrite(address, bytes);
        if (StoreGuest(address, data, bytes, "WriteData destination")) {
            WriteLogNote(address, data, bytes, 1);
        }
    }

    static inline std::atomic<LabelWriteHook> label_write_hook{nullptr};

    // The walk's hot state sits on lines of its own, so that its place in
    // the cache does not move with the members before it or the object's
    // own address.
    alignas(64) Regs regs{};
    u32 index_buffer_size = 0;
    std::array<u32, ContextOffset::NumColorTargets> cb_extent_hint{};
    u32 db_extent_hint = 0;
    alignas(64) u64 reg_stream_hash = 0;
    // The nesting depth of the graphics walk running: only top-level draws
    // have prepared slots.
    u32 walk_depth = 0;
    DrawPath* rasterizer = nullptr;
    alignas(64) RegDirty reg_dirty;
    alignas(64) std::deque<PendingFence> pending_fences;
    // Graphics submission ids, one per SubmitGfx in queue order.
    u64 next_gfx_submission = 0;
    Common::SlotVector<AscQueueInfo> compute_queues{Common::SlotVectorHeap{64}};
    std::array<GpuQueue, NumQueues> queues;
    std::atomic<u32> active_queue_count{1};
    u64 indirect_args_base = 0;
    u32 occlusion_slots = 8;
    u64 occlusion_counter = 0;
    std::atomic<u32> ce_counter{0};
    std::atomic<u32> de_counter{0};
    // Flip packets reached, at stage A and in draw order, each the index of
    // the next entry of the statistics' flip ring.
    u64 flips_at_a = 0;
    std::atomic<u64> flips_at_b{0};
    std::atomic<VideoOutLabels*> video_out_port{nullptr};
    std::atomic<bool> in_vo_wait{false};
    u64 vo_label_waits = 0;
    u64 vo_labels_free = 0;

    std::atomic<u64> cmd_count{0};
    std::atomic<u64> cmd_ns{0};
    std::atomic<u64> gpu_idle_ns{0};
    std::atomic<u64> cp_thread_id{0};

    const MemoryChecker& memory;
    InterruptSink& interrupts;
    const LiverpoolOptions options;
    // Before the thread, which notes into it.
    std::shared_ptr<SrtBook> srt_book;
    DcbStatistics dcb_stats;
    ComputeDrainCounts compute_drains;
    GateStatistics gate_stats;
    TimestampStatistics timestamp_stats;
    std::array<u8, ConstantRamBytes> constants_heap{};
    // The bytes of a deferred WriteData: this object, then the packet.
    // Reused by the processor thread; the draw path copies them.
    std::vector<u8> write_data_record;
    std::atomic<u32> pending_submissions{0};
    std::atomic<bool> work_retired{true};
    std::atomic<u32> pending_commands{0};
    std::atomic<bool> submit_done_flag{false};
    std::mutex wake_mutex;
    // A plain condition: the stop-token wait of the general one registers a
    // callback and takes a second mutex on every sleep and every notify.
    // Stop notifies under wake_mutex after its request, so the wait's
    // predicate sees the stop.
    std::condition_variable wake_cv;
    std::deque<Common::UniqueFunction<void>> host_commands;
    std::atomic<s32> current_queue{-1};
    std::jthread cp_thread;
};

} // namespace AmdGpu
