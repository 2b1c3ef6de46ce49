// The graphics driver library: it builds the command processor and the
// presenter, hands the guest's command buffers to the one and its flips to
// video out, throttles the guest to one frame ahead of the GPU, maps compute
// queues and subscribes event queues to GPU interrupts.
//
// Every guest function runs on the calling guest thread with the console's
// result codes. Command buffers, rings and labels are guest memory that the
// command processor reads later: each span is checked against the driver's
// memory before it is handed on.
#pragma once

#include <array>
#include <atomic>

#include "common/types.h"
#include "amdgpu/liverpool.h"
#include "core/libraries/gnmdriver/presenter_root.h"

namespace Core::Loader {
class SymbolsResolver;
} // namespace Core::Loader

namespace Frontend {
class WindowSDL;
} // namespace Frontend

namespace Libraries::VideoOut {
struct DriverLinks;
} // namespace Libraries::VideoOut

namespace Libraries::Kernel {
struct OrbisKernelEvent;
}

namespace Libraries::GnmDriver {

inline constexpr s32 ResultSubmissionInvalid = static_cast<s32>(0x80D11000);
inline constexpr s32 ResultFlipBufferTooSmall = static_cast<s32>(0x80D11001);
inline constexpr s32 ResultBadPipe = static_cast<s32>(0x80D17000);
inline constexpr s32 ResultBadQueue = static_cast<s32>(0x80D17001);
inline constexpr s32 ResultBadComputeRingSize = static_cast<s32>(0x80D17002);
inline constexpr s32 ResultBadRingBase = static_cast<s32>(0x80D17003);
inline constexpr s32 ResultBadReadPointer = static_cast<s32>(0x80D17004);
// Every compute queue the command processor can run is mapped.
inline constexpr s32 ResultNoFreeQueue = static_cast<s32>(0x80D17005);

// Memory as the command processor sees it through the driver: the guest's,
// and the host words the driver hands it as if they were guest memory (the
// default-state tables, video out's buffer labels). Ranges are added before
// any packet names them and never removed.
class DriverMemory final : public AmdGpu::MemoryChecker {
  public:
    static constexpr u32 MaxHostRanges = 8;

    // The guest memory must outlive this object.
    explicit DriverMemory(const AmdGpu::MemoryChecker& guest_);

    // Fatal past MaxHostRanges: the driver adds a fixed few.
    void Accept(const void* begin, u64 bytes);

    bool IsMapped(u64 address, u64 size) const override;
    bool Write(u64 address, const void* bytes, u64 size) const override;
    bool Read(u64 address, void* bytes, u64 size) const override;
    const void* ReadView(u64 address, u64 size) const override;

  private:
    bool InHostRange(u64 address, u64 size) const;

    const AmdGpu::MemoryChecker& guest;
    std::array<std::atomic<u64>, MaxHostRanges> host_begin{};
    std::array<std::atomic<u64>, MaxHostRanges> host_end{};
    std::atomic<u32> host_count{0};
};

// What RegisterLib builds the presenter, the back end's root object, with.
// Without one (the default) there is no presenter. Set before start-up.
void SetPresenterFactory(PresenterFactory factory);

// Builds the command processor over the runtime's memory and the presenter
// on the window, connects the GPU-idle interrupt and adds the library's 254
// guest functions. Once per process, on the thread that starts the back end.
// The start-up readings go to the presenter factory.
void RegisterLib(Core::Loader::SymbolsResolver* sym, Frontend::WindowSDL& window,
                 const PresenterStartup& startup);

// The 254 entries alone, in registration order.
void RegisterSymbols(Core::Loader::SymbolsResolver* sym);

// Where the SDK version comes from: 0 and the version, or an error code.
using SdkVersionQuery = s32 (*)(u32* version);

// ZARN_MAX_FRAMES_AHEAD (a whole number, 0 or unset: no limit), read at
// start-up.
[[nodiscard]] u64 ReadMaxFramesAhead();

// What RegisterLib does once the two objects exist, for a command processor
// and memory the caller owns and no presenter: the submission state is
// reset, the SDK version queried, the default-state tables accepted as
// memory and the GPU-idle handler connected. The command processor must be
// built over that memory; both must outlive Detach, which disconnects the
// handler. max_frames_ahead (0: no limit) is how many flips the guest may
// submit past the last one the GPU's end of pipe reached.
void Attach(AmdGpu::Liverpool& liverpool, DriverMemory& memory, SdkVersionQuery query,
            u64 max_frames_ahead = ReadMaxFramesAhead());
void Detach();

// What video out is built with, once a command processor is attached: the
// processor, the presenter's side for video out (none without RegisterLib),
// the hand-over of the display port whose label waits the processor blocks
// on, and label storage the driver's memory takes.
VideoOut::DriverLinks VideoOutLinks();
// Before video out goes: the processor no longer waits on its port.
void DetachVideoOut();

// The guest frames submitted so far (completed submit-dones); read without
// a lock.
u64 FramesSubmitted();
// Destroys the command processor, then the presenter. Whoever flips through
// them (video out's threads) must have stopped, and its port be detached.
void Shutdown();

// ---- submission ----
s32 sceGnmSubmitCommandBuffers(u32 count, u32* const* dcb_gpu_addrs, const u32* dcb_sizes_in_bytes,
                               u32* const* ccb_gpu_addrs, const u32* ccb_sizes_in_bytes);
s32 sceGnmSubmitCommandBuffersForWorkload(u32 workload, u32 count, u32* const* dcb_gpu_addrs,
                                          const u32* dcb_sizes_in_bytes, u32* const* ccb_gpu_addrs,
                                          const u32* ccb_sizes_in_bytes);
s32 sceGnmSubmitDone();
s32 sceGnmAreSubmitsAllowed();

// ---- flips ----
s32 sceGnmSubmitAndFlipCommandBuffers(u32 count, u32* const* dcb_gpu_addrs,
                                      const u32* dcb_sizes_in_bytes, u32* const* ccb_gpu_addrs,
                                      const u32* ccb_sizes_in_bytes, u32 vo_handle, u32 buf_idx,
                                      u32 flip_mode, s64 flip_arg);
s32 sceGnmSubmitAndFlipCommandBuffersForWorkload(u32 workload, u32 count, u32* const* dcb_gpu_addrs,
                                                 const u32* dcb_sizes_in_bytes,
                                                 u32* const* ccb_gpu_addrs,
                                                 const u32* ccb_sizes_in_bytes, u32 vo_handle,
                                                 u32 buf_idx, u32 flip_mode, s64 flip_arg);
s32 sceGnmRequestFlipAndSubmitDone(u32* cmdbuf, u32 size, u32 vo_handle, u32 buf_idx, u32 flip_mode,
                                   s64 flip_arg);
s32 sceGnmRequestFlipAndSubmitDoneForWorkload(u64 workload, u32* cmdbuf, u32 size, u32 vo_handle,
                                              u32 buf_idx, u32 flip_mode, s64 flip_arg);
s32 sceGnmInsertWaitFlipDone(u32* cmdbuf, u32 size, s32 vo_handle, u32 buf_idx);

// ---- compute queues, workloads and GPU events ----
s32 sceGnmMapComputeQueue(u32 pipe_id, u32 queue_id, u64 ring_base_addr, u32 ring_size_dw,
                          u32* read_ptr_addr);
s32 sceGnmMapComputeQueueWithPriority(u32 pipe_id, u32 queue_id, u64 ring_base_addr,
                                      u32 ring_size_dw, u32* read_ptr_addr, u32 priority);
s32 sceGnmUnmapComputeQueue(u32 vqid);
void sceGnmDingDong(u32 vqid, u32 next_offs_dw);
void sceGnmDingDongForWorkload(u32 vqid, u32 next_offs_dw, u64 workload);
s32 sceGnmAddEqEvent(s64 eq, u64 id, void* udata);
s32 sceGnmDeleteEqEvent(s64 eq, u64 id);
u64 sceGnmGetEqEventType(const Libraries::Kernel::OrbisKernelEvent* ev);
s32 sceGnmCreateWorkloadStream(u64 args, u32* workload_stream);
s32 sceGnmBeginWorkload(u32 workload_stream, u64* workload);
s32 sceGnmEndWorkload(u64 workload);

} // namespace Libraries::GnmDriver
