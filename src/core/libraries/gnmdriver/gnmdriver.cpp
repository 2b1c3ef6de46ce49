// Registration, the driver's memory, graphics submission and the submission
// lock that keeps the guest one frame ahead of the GPU.
#include "core/libraries/gnmdriver/gnmdriver.h"

#include <array>
#include <memory>
#include <span>

#include "common/assert.h"
#include "common/log.h"
#include "common/singleton.h"
#include "core/emulator_settings.h"
#include "core/libraries/gnmdriver/builders.h"
#include "core/libraries/gnmdriver/gnmdriver_internal.h"
#include "core/libraries/kernel/kernel_service.h"
#include "core/libraries/videoout/driver.h"
#include "core/platform/irq_controller.h"

namespace Libraries::GnmDriver {

using namespace Detail;

namespace {

// The processor's interrupts go to the process's controller, where the
// libraries register their handlers.
class ControllerSink final : public AmdGpu::InterruptSink {
  public:
    void Signal(u32 id) override {
        Common::Singleton<Platform::IrqController>::Instance()->Signal(
            static_cast<Platform::InterruptId>(id));
    }
    // A marker no flip holds the tag of (one the guest made, or one reached
    // again) raises nothing but the persistent handlers.
    void SignalMarker(u32 id, u32 tag) override {
        if (!Common::Singleton<Platform::IrqController>::Instance()->Signal(
                static_cast<Platform::InterruptId>(id), tag)) {
            LOG_ERROR(Lib_GnmDriver, "Flip marker with tag {:#x} belongs to no flip; ignored", tag);
        }
    }
};

// The display port as the processor sees it.
class PortLabels final : public AmdGpu::VideoOutLabels {
  public:
    // Keeps a reference, so the port must outlive this adapter; DetachVideoOut is what ends the
    // adapter's use.
    explicit PortLabels(VideoOut::VideoOutPort& port_) : port{port_} {}
    u64 FirstLabel() const override { return reinterpret_cast<u64>(&port.buffer_labels[0]); }
    // This is the address of the last label itself, not one past the end, so a range test against
    // the pair must include both ends.
    u64 LastLabel() const override {
        return reinterpret_cast<u64>(&port.buffer_labels[VideoOut::MaxDisplayBuffers - 1]);
    }
    void WaitVoLabel(const std::function<bool()>& holds) override { port.WaitVoLabel(holds); }
    void Wake() override {
        // With the mutex held, a waiter that tests its condition under vo_mutex cannot be between
        // that test and its sleep when the notification goes out, so it does not miss the wake-up.
        std::scoped_lock lock{port.vo_mutex};
        port.vo_cv.notify_all();
    }

  private:
    VideoOut::VideoOutPort& port;
};

// In this order so that, without Shutdown, the command processor still goes
// before the presenter, and its memory after both.
ControllerSink g_sink;
std::unique_ptr<DriverMemory> g_memory;
std::unique_ptr<PresenterRoot> g_presenter;
std::unique_ptr<AmdGpu::Liverpool> g_liverpool;
std::unique_ptr<PortLabels> g_port_labels;
// The display port's labels live here, where the processor's memory takes
// them, so that its label writes and waits reach them.
alignas(64) std::array<u64, VideoOut::MaxDisplayBuffers> g_labels{};

// Attach registers this as the GPU-idle handler. It takes m_wait_idle but not m_submit_lock,
// because a submitting thread holds the latter while it waits for this very handler; taking both
// here would deadlock.
void ResetSubmissionLock(Platform::InterruptId) {
    DriverState& s = State();
    std::scoped_lock lock{s.m_wait_idle};
    // The idle signal of work finished before a frame ended may arrive
    // after that frame set the lock: only an idle processor lifts it.
    if (liverpool != nullptr && !liverpool->IsGpuIdle()) return;
    s.submission_lock.store(false, std::memory_order_release);
    s.cv_lock.notify_all();
}

// The thresholds are tested from the highest down, so their order matters. For example 0x4500000
// gets the 350 table, 0x2500000 the 200 table, and 0x1750000 the first one, as does 0, which
// Attach stores when the version query fails.
std::span<const u32> DefaultState(u32 sdk) {
    if (sdk >= 0x4000000) return InitSequence350();
    if (sdk >= 0x2000000) return InitSequence200();
    return InitSequence();
}

bool SizesFit(u32 i, const u32* dcb_sizes_in_bytes, const u32* ccb_sizes_in_bytes) {
    // The smallest refused size, in bytes. The largest whole-dword size below it is 0x3FFFFC,
    // which is 0xFFFFF dwords or 2^20 - 1.
    constexpr u32 Limit = 0x3FFFFD;
    if (dcb_sizes_in_bytes[i] == 0) {
        LOG_ERROR(Lib_GnmDriver, "Submitting a null DCB {}", i);
        return false;
    }
    if (dcb_sizes_in_bytes[i] >= Limit) {
        LOG_ERROR(Lib_GnmDriver, "dcbSizesInBytes[{}] ({}) is limited to (2*20)-1 DWORDS", i,
                  dcb_sizes_in_bytes[i]);
        return false;
    }
    // Unlike a DCB, a CCB may have size zero; CcbSpan then yields an empty span.
    if (ccb_sizes_in_bytes && ccb_sizes_in_bytes[i] >= Limit) {
        LOG_ERROR(Lib_GnmDriver, "ccbSizesInBytes[{}] ({}) is limited to (2*20)-1 DWORDS", i,
                  ccb_sizes_in_bytes[i]);
        return false;
    }
    return true;
}

// A CCB needs both its size and its address; without either it is empty.
std::span<const u32> CcbSpan(u32 i, u32* const* ccb_gpu_addrs, const u32* ccb_sizes_in_bytes) {
    if (!ccb_sizes_in_bytes || !ccb_gpu_addrs || !ccb_gpu_addrs[i]) return {};
    // Sizes are in bytes and the division drops a partial dword: 10 bytes give 2 dwords.
    // Validation and submission both use this helper, so the range that is checked is the range
    // that is submitted.
    return {ccb_gpu_addrs[i], ccb_sizes_in_bytes[i] / 4};
}

} // namespace

DriverMemory::DriverMemory(const AmdGpu::MemoryChecker& guest_) : guest{guest_} {}

// Adds a host range to those the processor may reach beside guest memory. A range already covered
// takes no new slot, so repeated Attach calls do not fill the table, and ranges are not removed.
// Calls must not overlap in time, since two of them could read the same count and pick the same
// slot.
void DriverMemory::Accept(const void* begin, u64 bytes) {
    const u64 at = reinterpret_cast<u64>(begin);
    if (InHostRange(at, bytes)) return;
    const u32 n = host_count.load(std::memory_order_acquire);
    ASSERT_MSG(n < MaxHostRanges, "Too many host ranges");
    host_begin[n].store(at, std::memory_order_relaxed);
    host_end[n].store(at + bytes, std::memory_order_relaxed);
    // The count is published last with release order, pairing with the acquire load in
    // InHostRange: a reader that sees the new count also sees both bounds.
    host_count.store(n + 1, std::memory_order_release);
}

bool DriverMemory::InHostRange(u64 address, u64 size) const {
    const u32 n = host_count.load(std::memory_order_acquire);
    for (u32 i = 0; i < n; ++i) {
        const u64 begin = host_begin[i].load(std::memory_order_relaxed);
        const u64 end = host_end[i].load(std::memory_order_relaxed);
        // The end is exclusive, and comparing size with the space left avoids an overflow in
        // address + size. In a range from 0x1000 to 0x1100, address 0x10F0 leaves 0x10 bytes: size
        // 0x10 passes and 0x11 fails. A request spanning two adjacent ranges fails, as one range
        // must hold it all.
        if (address >= begin && address <= end && size <= end - address) return true;
    }
    return false;
}

bool DriverMemory::IsMapped(u64 address, u64 size) const {
    return InHostRange(address, size) || guest.IsMapped(address, size);
}

bool DriverMemory::Write(u64 address, const void* bytes, u64 size) const {
    // A request is not split: unless one host range holds all of it, the whole request goes to the
    // guest checker, which decides the result.
    if (!InHostRange(address, size)) return guest.Write(address, bytes, size);
    AmdGpu::CopyStoreBytes(reinterpret_cast<void*>(address), bytes, size);
    return true;
}

bool DriverMemory::Read(u64 address, void* bytes, u64 size) const {
    if (!InHostRange(address, size)) return guest.Read(address, bytes, size);
    AmdGpu::CopyStoreBytes(bytes, reinterpret_cast<const void*>(address), size);
    return true;
}

const void* DriverMemory::ReadView(u64 address, u64 size) const {
    if (!InHostRange(address, size)) return guest.ReadView(address, size);
    // The view points at the host memory itself, with no copy, so later changes to that memory
    // show through it.
    return reinterpret_cast<const void*>(address);
}

namespace Detail {

// The state is built on the first call, and the language guarantees that this happens once even if
// several threads arrive together.
DriverState& State() {
    static DriverState state;
    return state;
}

// Blocks until the previous frame's work lets the guest go on. Both callers hold m_submit_lock, so
// other submitters queue behind the waiting one. It uses liverpool without a test, so Attach must
// have run.
void WaitSubmissionLock() {
    DriverState& s = State();
    liverpool->NoteGateStage(AmdGpu::GateStage::GuestWaitBegin);
    {
        std::unique_lock lock{s.m_wait_idle};
        // The condition is tested before the first sleep and after each wake-up, so an open lock
        // passes straight through and a spurious wake-up does no harm.
        s.cv_lock.wait(lock, [&] { return !s.submission_lock.load(std::memory_order_acquire); });
    }
    liverpool->NoteGateStage(AmdGpu::GateStage::GuestWaitEnd);
}

// Expects entries that ValidateEntries has accepted and a caller that holds m_submit_lock, which
// keeps the test and set of send_init_packet together.
void PerformSubmit(u32 count, u32* const* dcb_gpu_addrs, const u32* dcb_sizes_in_bytes,
                   u32* const* ccb_gpu_addrs, const u32* ccb_sizes_in_bytes) {
    DriverState& s = State();
    // True means the default state has already been sent for this frame. The first submission
    // after EndFrame sends it ahead of the guest's buffers, even when count is 0; later ones in
    // the same frame skip it.
    if (!s.send_init_packet) {
        liverpool->SubmitGfx(DefaultState(sdk_version), {});
        s.send_init_packet = true;
    }
    for (u32 i = 0; i < count; ++i) {
        liverpool->SubmitGfx({dcb_gpu_addrs[i], dcb_sizes_in_bytes[i] / 4},
                             CcbSpan(i, ccb_gpu_addrs, ccb_sizes_in_bytes));
    }
}

void EndFrame() {
    DriverState& s = State();
    {
        // The idle test and the set are one critical section with the
        // GPU-idle handler's clear, which cannot fall between them.
        std::scoped_lock lock{s.m_wait_idle};
        // The lock is set only while work is outstanding. An idle processor may have no further
        // idle signal to give, and the next WaitSubmissionLock could then sleep for good.
        if (!liverpool->IsGpuIdle()) s.submission_lock.store(true, std::memory_order_release);
    }
    liverpool->SubmitDone();
    s.send_init_packet = false;
}

// Checks the whole batch before PerformSubmit queues any of it, so a bad third entry does not
// leave the first two submitted. A count of 0 passes.
s32 ValidateEntries(u32 count, u32* const* dcb_gpu_addrs, const u32* dcb_sizes_in_bytes,
                    u32* const* ccb_gpu_addrs, const u32* ccb_sizes_in_bytes) {
    const DriverMemory& memory = *State().memory;
    for (u32 i = 0; i < count; ++i) {
        if (!SizesFit(i, dcb_sizes_in_bytes, ccb_sizes_in_bytes)) return ResultSubmissionInvalid;
        // Refused here, where the guest hears of it, rather than on the
        // processor's thread.
        const u64 dcb = reinterpret_cast<u64>(dcb_gpu_addrs[i]);
        // Rounded down to whole dwords to match what PerformSubmit sends: 10 bytes become 8, and 1
        // to 3 bytes become 0, which skips the mapping test because the span will be empty.
        const u64 dcb_bytes = u64{dcb_sizes_in_bytes[i] / 4} * 4;
        if (dcb_bytes != 0 && !memory.IsMapped(dcb, dcb_bytes)) {
            LOG_ERROR(Lib_GnmDriver, "dcbGpuAddrs[{}] {:#x} (+{:#x}) is not mapped guest memory", i,
                      dcb, dcb_bytes);
            return ResultSubmissionInvalid;
        }
        const std::span<const u32> ccb = CcbSpan(i, ccb_gpu_addrs, ccb_sizes_in_bytes);
        if (!ccb.empty() && !memory.IsMapped(reinterpret_cast<u64>(ccb.data()), ccb.size_bytes())) {
            LOG_ERROR(Lib_GnmDriver, "ccbGpuAddrs[{}] {:#x} (+{:#x}) is not mapped guest memory", i,
                      reinterpret_cast<u64>(ccb.data()), ccb.size_bytes());
            return ResultSubmissionInvalid;
        }
    }
    return 0;
}

} // namespace Detail

// Resets the per-run state and connects the driver to a processor. Neither the processor nor the
// memory is owned here, so both must stay alive until Detach.
void Attach(AmdGpu::Liverpool& liverpool_, DriverMemory& memory, SdkVersionQuery query,
            u64 max_frames_ahead) {
    DriverState& s = State();
    s.memory = &memory;
    s.max_ahead = max_frames_ahead;
    s.send_init_packet = false;
    s.submission_lock.store(false);
    s.frames_submitted.store(0);
    s.flips_submitted.store(0);
    s.asc_next_offs_dw.fill(0);
    // These are the tables DefaultState can return. They are the driver's own data, which the
    // guest checker does not cover, so they are registered before any submission can send one.
    for (const std::span<const u32> table :
         {InitSequence(), InitSequence200(), InitSequence350()}) {
        memory.Accept(table.data(), table.size_bytes());
    }
    liverpool = &liverpool_;
    u32 version = 0;
    sdk_version = query(&version) == 0 ? version : 0;
    // Registered last, so that the handler finds the state reset and the processor set. Detach
    // passes the same null pointer to remove it.
    Common::Singleton<Platform::IrqController>::Instance()->Register(Platform::InterruptId::GpuIdle,
                                                                     ResetSubmissionLock, nullptr);
}

void Detach() {
    // The handler is removed before the pointers it relies on are cleared. Submissions must have
    // ended by now, since ValidateEntries dereferences the memory pointer without a test.
    Common::Singleton<Platform::IrqController>::Instance()->Unregister(
        Platform::InterruptId::GpuIdle, nullptr);
    liverpool = nullptr;
    State().memory = nullptr;
}

namespace {

PresenterFactory& PresenterFactoryInUse() {
    // Being local, the factory is constructed on first use, so it can be set even during another
    // source file's static initialisation.
    static PresenterFactory factory;
    return factory;
}

} // namespace

// Takes effect at the next RegisterLib. With an empty factory no presenter is created, and
// VideoOutLinks passes on a null one.
void SetPresenterFactory(PresenterFactory factory) {
    PresenterFactoryInUse() = std::move(factory);
}

void RegisterLib(Core::Loader::SymbolsResolver* sym, Frontend::WindowSDL& window,
                 const PresenterStartup& startup) {
    LOG_INFO(Lib_GnmDriver, "Initializing presenter");
    // Kept for the process: a previous command processor may still use it.
    if (!g_memory) g_memory = std::make_unique<DriverMemory>(AmdGpu::RuntimeMemoryChecker());
    // A previous instance goes only once the new one is in place.
    std::unique_ptr<AmdGpu::Liverpool> previous = std::move(g_liverpool);
    g_liverpool = std::make_unique<AmdGpu::Liverpool>(
        *g_memory, g_sink, EmulatorSettingsImpl::Instance().CommandProcessorOptions());
    previous.reset();
    liverpool = g_liverpool.get();
    std::unique_ptr<PresenterRoot> previous_presenter = std::move(g_presenter);
    if (PresenterFactoryInUse())
        g_presenter = PresenterFactoryInUse()(window, g_liverpool.get(), startup);
    previous_presenter.reset();
    Attach(*g_liverpool, *g_memory, Kernel::sceKernelGetCompiledSdkVersion);
    if (EmulatorSettingsImpl::Instance().IsCopyGpuBuffers()) g_liverpool->ReserveCopyBufferSpace();
    // Symbols go in last because the submit functions use the processor and memory that Attach
    // sets.
    RegisterSymbols(sym);
}

// Needs an earlier Attach, as the memory pointer is used at once. The processor and presenter
// pointers are those of this moment, so links taken before another RegisterLib do not follow it.
VideoOut::DriverLinks VideoOutLinks() {
    State().memory->Accept(g_labels.data(), sizeof(g_labels));
    VideoOut::DriverLinks links;
    links.liverpool = liverpool;
    links.presenter = g_presenter ? &g_presenter->VideoOutSide() : nullptr;
    links.labels = g_labels.data();
    links.is_mapped = [](u64 address, u64 bytes) {
        // Looked up at each call instead of captured, so after Detach the answer is false and no
        // old pointer is used.
        const DriverMemory* memory = State().memory;
        return memory != nullptr && memory->IsMapped(address, bytes);
    };
    links.attach_port = [](VideoOut::VideoOutPort* port) {
        // The first port wins; later ones are ignored until DetachVideoOut clears the adapter.
        if (g_port_labels || !liverpool) return;
        g_port_labels = std::make_unique<PortLabels>(*port);
        liverpool->SetVideoOutPort(g_port_labels.get());
    };
    return links;
}

void DetachVideoOut() {
    // The processor lets go of the adapter before it is destroyed; in the other order it would
    // hold a dangling pointer.
    if (liverpool) liverpool->SetVideoOutPort(nullptr);
    g_port_labels.reset();
}

u64 FramesSubmitted() {
    // Relaxed order is enough for a plain count, but seeing a new value says nothing about other
    // data.
    return State().frames_submitted.load(std::memory_order_relaxed);
}

void Shutdown() {
    DetachVideoOut();
    // Detaches only for a processor that RegisterLib created; whoever called Attach with their own
    // must call Detach too. g_memory is deliberately left out of the resets below.
    if (g_liverpool) Detach();
    g_liverpool.reset();
    g_presenter.reset();
}

s32 sceGnmSubmitCommandBuffers(u32 count, u32* const* dcb_gpu_addrs, const u32* dcb_sizes_in_bytes,
                               u32* const* ccb_gpu_addrs, const u32* ccb_sizes_in_bytes) {
    // The first argument is the workload, which the callee ignores, so passing count there has no
    // effect.
    return sceGnmSubmitCommandBuffersForWorkload(count, count, dcb_gpu_addrs, dcb_sizes_in_bytes,
                                                 ccb_gpu_addrs, ccb_sizes_in_bytes);
}

s32 sceGnmSubmitCommandBuffersForWorkload(u32, u32 count, u32* const* dcb_gpu_addrs,
                                          const u32* dcb_sizes_in_bytes, u32* const* ccb_gpu_addrs,
                                          const u32* ccb_sizes_in_bytes) {
    LOG_DEBUG(Lib_GnmDriver, "called");
    if (!dcb_gpu_addrs || !dcb_sizes_in_bytes) {
        LOG_ERROR(Lib_GnmDriver, "dcbGpuAddrs and dcbSizesInBytes must not be NULL");
        return ResultSubmissionInvalid;
    }
    // Validation runs before the lock is taken, so a bad batch is refused without waiting for the
    // GPU.
    if (const s32 result = ValidateEntries(count, dcb_gpu_addrs, dcb_sizes_in_bytes, ccb_gpu_addrs,
                                           ccb_sizes_in_bytes)) {
        return result;
    }
    DriverState& s = State();
    std::scoped_lock lock{s.m_submit_lock};
    WaitSubmissionLock();
    PerformSubmit(count, dcb_gpu_addrs, dcb_sizes_in_bytes, ccb_gpu_addrs, ccb_sizes_in_bytes);
    return 0;
}

// Ends the frame without waiting for its own work. If frame 1 ends while the GPU is busy, EndFrame
// sets the lock, and it is the next submission or the next call here that waits for idle.
s32 sceGnmSubmitDone() {
    LOG_DEBUG(Lib_GnmDriver, "called");
    DriverState& s = State();
    std::scoped_lock lock{s.m_submit_lock};
    WaitSubmissionLock();
    liverpool->NoteGateStage(AmdGpu::GateStage::SubmitDone);
    EndFrame();
    s.frames_submitted.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

s32 sceGnmAreSubmitsAllowed() {
    // Answers without blocking and only for this instant: another thread may end a frame right
    // after a 1 is returned, and the submission then still waits.
    return State().submission_lock.load(std::memory_order_acquire) ? 0 : 1;
}

} // namespace Libraries::GnmDriver
