// The host side of the console's display output: one display port with its
// buffers, labels and status records, the queue of flips, the vblank clock
// the guest paces itself by, and the hand-off of each flipped frame to the
// presenter. Two threads of its own: "Ostrane:PresentThread" ticks the
// vblank clock and takes due flips; "zarn:Present" runs presentation jobs, so
// that a slow swapchain never delays a vblank.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "common/types.h"
#include "common/unique_function.h"
#include "core/libraries/videoout/buffer.h"
#include "core/libraries/videoout/presenter_port.h"
#include "core/libraries/videoout/video_out_types.h"

namespace AmdGpu {
class Liverpool;
} // namespace AmdGpu

namespace Libraries::VideoOut {

class FrameStats;

inline constexpr s32 MainPortHandle = 1;
inline constexpr u32 MaxDisplayBuffers = 16;
inline constexpr u32 MaxAttributeGroups = 4;
// A flip with a buffer is refused while this many are pending.
inline constexpr u32 MaxPendingFlips = 17;

struct BufferSlot {
    s32 group_index = -1;
    u64 address_left = 0;
    u64 address_right = 0;
};

struct VideoOutPort {
    SceVideoOutResolutionStatus resolution{};
    std::array<BufferSlot, MaxDisplayBuffers> buffer_slots{};
    // Sixteen contiguous guest-visible labels, one per slot: 1 from the
    // moment the GPU reaches the flip of its buffer until the buffer leaves
    // the screen. Read and written as atomics (see Label and ReleaseLabel).
    u64* buffer_labels = nullptr;
    std::array<BufferAttributeGroup, MaxAttributeGroups> groups{};
    FlipStatus flip_status{};
    SceVideoOutVblankStatus vblank_status{};
    // Event-queue handles in registration order, duplicates allowed; both
    // lists under event_mutex. Triggers walk a copy.
    std::vector<s64> flip_events;
    std::vector<s64> vblank_events;
    std::mutex event_mutex;
    // vblank_status and the label wake-ups.
    std::mutex vo_mutex;
    // flip_status, slots and groups, prev_index and the early-label state.
    std::mutex port_mutex;
    std::condition_variable vo_cv;
    std::condition_variable vblank_cv;
    std::atomic<s32> flip_rate{0};
    s32 prev_index = -1;
    s32 early_label_index = -1;
    std::array<bool, MaxDisplayBuffers> early_released{};
    // End-of-pipe flips queued on the flip interrupt and not yet raised:
    // they hold their place in the flip queue from submission on.
    u32 eop_reserved = 0;
    std::atomic<bool> is_open{false};
    std::atomic<bool> hdr{false};

    // Returns once vblank_status.count has moved from what it was at the
    // call, after the events of that vblank were triggered.
    void WaitVblank();

    u64 Label(u32 index) const;
    // Sets the label to 0 and wakes one label waiter.
    void ReleaseLabel(u32 index);

    // Under vo_mutex, returns once pred() holds, testing again after each
    // label release. The command processor waits here for a wait-on-memory
    // packet on one of the labels.
    template <typename Pred> void WaitVoLabel(Pred&& pred) {
        std::unique_lock lock{vo_mutex};
        vo_cv.wait(lock, [&] { return pred(); });
    }

  private:
    std::array<u64, MaxDisplayBuffers> own_labels{};
    // The low 32 bits of vblank_status.count, stored after each vblank has
    // triggered its events and counted, so that a waiter sees it move
    // without vo_mutex; the waiters asleep on it, so that a vblank with none
    // makes no wake call.
    std::atomic<u32> vblank_word{0};
    std::atomic<u32> vblank_sleepers{0};
    // Under vo_mutex: when the vblank that brings the count to
    // next_vblank_count is due, never later than it comes.
    u64 next_vblank_count = 0;
    std::chrono::steady_clock::time_point next_vblank_due{};
    u32 vblank_period_ns = 0;
    friend class VideoOutDriver;
};

// The switches of the driver and its statistics, read once by
// ReadVideoOutOptions.
struct VideoOutOptions {
    u32 width = 1920;
    u32 height = 1080;
    // ZARN_PRESENT_THREAD not beginning with '0'.
    bool present_thread = true;
    // ZARN_EARLY_VO_LABEL beginning with '1'.
    bool early_vo_label = false;
    // ZARN_FLASH_TRACE set.
    bool flash_trace = false;
    // ZARN_FRAME_STATS on.
    bool frame_stats = false;
    u32 vblank_hz = 60;
    // ZARN_FPS_LIMIT set, or a 480 Hz vblank: frame_limit holds for the run;
    // otherwise the limit follows the presenter's settings.
    bool fixed_frame_limit = false;
    u32 frame_limit = 0;
    // ZARN_STALL_MS: a frame longer than this is a stall, at most
    // stall_limit reports per window.
    double stall_ms = 40.0;
    u32 stall_limit = 10;
};

VideoOutOptions ReadVideoOutOptions();

// What the driver is handed at registration. Each may be null: without a
// command processor CPU flips run at once on the calling thread; without a
// presenter frames are tokens that show nothing.
struct DriverLinks {
    AmdGpu::Liverpool* liverpool = nullptr;
    PresenterPort* presenter = nullptr;
    // Called by Open with the port, so that the command processor can treat
    // waits on its labels.
    std::function<void(VideoOutPort*)> attach_port;
    // Storage of the sixteen labels where the command processor may write
    // them (it must outlive the driver); null keeps them in the port.
    u64* labels = nullptr;
    // The frame statistics' counters besides the presenter's; null: those
    // of this room (CoreCounters).
    CounterSource* counters = nullptr;
    // Whether a guest range is mapped, for the display buffers handed in;
    // null takes every address (a host without guest memory).
    std::function<bool(u64 address, u64 bytes)> is_mapped;
};

class VideoOutDriver {
  public:
    struct Request {
        Vulkan::Frame* frame = nullptr;
        VideoOutPort* port = nullptr;
        s64 flip_arg = 0;
        s32 index = -1;
        bool eop = false;
    };

    VideoOutDriver(const VideoOutOptions& options, const DriverLinks& links);
    // Stops the present thread, lets the swap thread finish its jobs and
    // show the flips still queued, then stops it.
    ~VideoOutDriver();
    VideoOutDriver(const VideoOutDriver&) = delete;
    VideoOutDriver& operator=(const VideoOutDriver&) = delete;

    // The port handle, or 0x80290009 when it is already open.
    s32 Open(const void* params);
    // Resets the one port whatever the handle.
    void Close(s32 handle);
    VideoOutPort* GetPort(s32 handle);

    // The attribute group index (0..3) or an error code.
    s32 RegisterBuffers(VideoOutPort* port, s32 start_index, void* const* addresses, s32 buffer_num,
                        const BufferAttribute* attribute);
    s32 UnregisterBuffers(VideoOutPort* port, s32 attribute_index);
    s32 ChangeBufferAttribute(VideoOutPort* port, s32 attribute_index,
                              const BufferAttribute* attribute);

    // False when the flip queue is full. An end-of-pipe flip takes the place
    // its reservation held and is never refused.
    bool SubmitFlip(VideoOutPort* port, s32 index, s64 flip_arg, bool eop);
    // Holds a place in the flip queue for an end-of-pipe flip of a
    // registered-or-not buffer index 0..15: 0, 0x8029000A for an index
    // outside the slots, 0x80290012 when the queue is full.
    s32 ReserveEopFlip(VideoOutPort* port, s32 index);
    // Gives back the place of a reserved end-of-pipe flip that will never
    // be shown; it counts as reached for those waiting on the count.
    void DropEopFlip(VideoOutPort* port);

    void DrawBlankFrame();
    void DrawLastFrame();

    PresenterPort* Presenter() const { return presenter; }
    const VideoOutOptions& Options() const { return options; }

  private:
    void SubmitFlipInternal(VideoOutPort* port, s32 index, s64 flip_arg, bool eop);
    void Flip(const Request& request);
    void PresentThread(std::stop_token stop);
    void SwapThread(std::stop_token stop);
    // `next_due`: when the vblank after this one is due.
    void Vblank(VideoOutPort& port, std::chrono::steady_clock::time_point next_due);
    bool TakeRequest(Request& request);
    void RunPresenter(Common::UniqueFunction<void> job, bool skip_when_busy);
    u32 CurrentFrameLimit() const;
    void ResetPort(VideoOutPort& port);
    // 0, or 0x80290001 when a buffer does not lie in mapped memory whole.
    s32 CheckMapped(void* const* addresses, u32 count, const BufferAttribute& attribute) const;

    const VideoOutOptions options;
    AmdGpu::Liverpool* const liverpool;
    std::unique_ptr<PresenterPort> headless;
    PresenterPort* const presenter;
    const std::function<void(VideoOutPort*)> attach_port;
    const std::function<bool(u64, u64)> is_mapped;
    std::unique_ptr<FrameStats> stats;

    std::mutex swap_mutex;
    std::condition_variable_any swap_cv;
    std::deque<Common::UniqueFunction<void>> swap_jobs;
    bool swap_busy = false;
    std::mutex request_mutex;
    std::condition_variable_any request_cv;
    std::deque<Request> requests;
    VideoOutPort main_port;
    // Started last, stopped first: both threads use everything above.
    std::jthread swap_thread;
    std::jthread present_thread;
};

// End-of-pipe flips handed to the driver so far, and a wait for a count of
// them (returns at the count or after the timeout).
u64 EopFlipsReached();
void WaitEopFlipsReached(u64 target, u32 timeout_ms);

} // namespace Libraries::VideoOut
