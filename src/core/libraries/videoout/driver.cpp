/*
 * Carries the guest's flips to the presenter and generates the vblank. A flip is counted as
 * pending, prepared into a frame, queued under request_mutex and taken by the present thread,
 * which has it shown, updates the port's status, triggers the flip events and frees the buffer
 * shown before. The same thread counts vblanks, which waiters follow through a futex word or a
 * condition variable. Presenter jobs run on a separate swap thread when that option is on. Where
 * locks nest, request_mutex comes first, and port_mutex comes before vo_mutex.
 */
#include "core/libraries/videoout/driver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/stats.h"
#include "common/assert.h"
#include "common/env.h"
#include "common/futex.h"
#include "common/log.h"
#include "common/thread.h"
#include "core/emulator_settings.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/kernel/kernel_service.h"
#include "core/libraries/videoout/frame_stats.h"
#include "platform/precise_time.h"
#include "amdgpu/liverpool.h"

namespace Libraries::VideoOut {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

// Zero point for the seconds that the flash trace prints.
const Clock::time_point unit_start = Clock::now();

// Counts eop flips that were queued as well as reservations that were dropped, so a waiter is not
// held up by a flip that will never come. It is raised under eop_flip_mutex: otherwise a waiter
// could test the old value and miss the notify just before it sleeps.
std::atomic<u64> eop_flips_reached{0};
std::mutex eop_flip_mutex;
std::condition_variable eop_flip_cv;

// Stands in for the presenter when there is none: frames are one token that
// nothing ever reads, and presenting shows nothing.
class HeadlessPresenter final : public PresenterPort {
  public:
    Vulkan::Frame* PrepareFrame(const BufferAttributeGroup&, u64) override { return Token(); }
    Vulkan::Frame* PrepareBlankFrame(bool) override { return Token(); }
    // Null makes DrawLastFrame present nothing, which suits a presenter that keeps no image.
    Vulkan::Frame* PrepareLastFrame() override { return nullptr; }
    void Present(Vulkan::Frame*, bool) override {}
    void RegisterVideoOutSurface(const BufferAttributeGroup&, u64) override {}
    bool SwapchainSupportsHdr() const override { return false; }
    void SetHdr(bool) override {}
    float DisplayGamma() const override { return gamma; }
    void SetDisplayGamma(float value) override { gamma = value; }
    u32 SettingsFrameLimit() const override { return 0; }

  private:
    // The address matters only for not being null: the present loop ignores a request without a
    // frame, so headless flips need one to be counted, to trigger events and to free labels.
    Vulkan::Frame* Token() { return reinterpret_cast<Vulkan::Frame*>(&token); }
    std::atomic<float> gamma{1.0f};
    u64 token = 0;
};

// The labels are plain integers, possibly in memory handed in through the links, so atomic access
// has to be made at each use instead of being part of their type.
std::atomic_ref<u64> LabelRef(u64* labels, u32 index) {
    return std::atomic_ref<u64>{labels[index]};
}

void ResetFlipStatus(FlipStatus& status) {
    status = FlipStatus{};
}

// The attribute checks shared by registration and attribute changes.
s32 CheckAttribute(const BufferAttribute& attribute) {
    if (attribute.reserved0 != 0 || attribute.reserved1 != 0) {
        LOG_ERROR(Lib_VideoOut, "Invalid reserved members");
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    }
    if (attribute.aspect_ratio != 0) {
        LOG_ERROR(Lib_VideoOut, "Invalid aspect ratio = {}", attribute.aspect_ratio);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ASPECT_RATIO;
    }
    // Tested before the size: width 1920 with pitch 1900 is reported as a bad pitch, while width 0
    // with pitch 0 passes here and is refused below as a bad value.
    if (attribute.pitch_in_pixel < attribute.width) {
        LOG_ERROR(Lib_VideoOut, "Buffer width {} is larger than pitch {}", attribute.width,
                  attribute.pitch_in_pixel);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_PITCH;
    }
    // The largest surface the GPU makes; past it sizes stop meaning memory.
    constexpr u32 MaxExtent = 16384;
    if (attribute.width == 0 || attribute.height == 0 || attribute.width > MaxExtent ||
        attribute.height > MaxExtent || attribute.pitch_in_pixel > MaxExtent) {
        LOG_ERROR(Lib_VideoOut, "Invalid buffer size {}x{} (pitch {})", attribute.width,
                  attribute.height, attribute.pitch_in_pixel);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    }
    if (attribute.tiling_mode >= 2) {
        LOG_ERROR(Lib_VideoOut, "Invalid tilingMode = {}", attribute.tiling_mode);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_TILING_MODE;
    }
    // Its name is logged and the presenter reads it: a code that is no
    // format is refused here rather than stopping the process there.
    if (!PixelFormatName(static_cast<u32>(attribute.pixel_format))) {
        LOG_ERROR(Lib_VideoOut, "Invalid pixelFormat = {:#x}",
                  static_cast<u32>(attribute.pixel_format));
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    }
    return 0;
}

// The bytes of one display buffer; the attribute passed CheckAttribute, so
// the product stays far inside 64 bits.
u64 BufferBytes(const BufferAttribute& attribute) {
    // A 1920x1080 buffer with a pitch of 1920 and 4 bytes a pixel takes 8,294,400 bytes. The pitch
    // counts, not the width, since the padding of each row belongs to the buffer too.
    const u64 bytes_per_pixel = static_cast<u32>(attribute.pixel_format) == 0xC1060000 ? 8 : 4;
    return u64{attribute.pitch_in_pixel} * attribute.height * bytes_per_pixel;
}

u64 SteadyNs(Clock::time_point t) {
    return static_cast<u64>(std::chrono::duration_cast<nanoseconds>(t.time_since_epoch()).count());
}

} // namespace

// Returns once the vblank count differs from the one read on entry. If the next vblank's due time
// is known and near, the caller sleeps on the futex word and then spins briefly; in all other
// cases, or when the spin runs out, it waits on the condition variable.
void VideoOutPort::WaitVblank() {
    u64 count;
    u64 due_ns = 0;
    {
        std::lock_guard lock{vo_mutex};
        count = vblank_status.count;
        // The due time is used only if it belongs to the very next vblank. After a reset
        // next_vblank_count is 0, which never equals count + 1 here, so the fast path stays off
        // while the word still holds its value from before the reset.
        if (next_vblank_count == count + 1) due_ns = SteadyNs(next_vblank_due);
    }
    // Woken by the vblank thread, a waiter would run a scheduler hop after
    // it: instead it sleeps on its own timer until a little before the
    // vblank is due, so that its own late wake is hidden, and watches the
    // count from there. A vblank that comes earlier wakes it; one that comes
    // much later leaves it to the condition wait below.
    const u64 period = vblank_period_ns;
    u64 now = platform::monotonic_ns();
    // At 60 Hz the period is 16,666,666 ns, so a due time more than about 33 ms ahead goes to the
    // condition wait. One already past is accepted: the sleep loop is skipped and the spin starts
    // at once.
    if (due_ns != 0 && period != 0 && due_ns <= now + 2 * u64{period}) {
        constexpr u64 MaxLeadNs = 50'000;
        // At 60 Hz a sixteenth of the period would be about 1 ms, so the 50 microsecond cap
        // decides; the fraction takes over only above 1250 Hz.
        due_ns -= std::min<u64>(period / 16, MaxLeadNs);
        platform::reduce_timer_slack();
        // The word holds the low 32 bits of the count and is compared only for being different, so
        // its wrap does no harm.
        const u32 seen = static_cast<u32>(count);
        while (vblank_word.load(std::memory_order_acquire) == seen && now < due_ns) {
            // The sleeper is announced before the futex compares the word, and Vblank stores the
            // word before it reads the number of sleepers. With both sides sequentially
            // consistent, either Vblank sees the sleeper and wakes it, or the futex sees the new
            // word and does not sleep. Weaker ordering could lose the wake.
            vblank_sleepers.fetch_add(1, std::memory_order_seq_cst);
            Common::FutexWaitUntil(vblank_word, seen, due_ns);
            vblank_sleepers.fetch_sub(1, std::memory_order_seq_cst);
            now = platform::monotonic_ns();
        }
        // The lead, the vblank thread's own wake and its work before it
        // counts.
        constexpr u64 MaxSpinNs = 250'000;
        // At 60 Hz the 250 microsecond cap applies, and an eighth of the period only above 500 Hz.
        // The spin is bounded so that a late vblank does not keep a core busy.
        const u64 spin_end = now + std::min<u64>(period / 8, MaxSpinNs);
        while (vblank_word.load(std::memory_order_acquire) == seen) {
            if (platform::monotonic_ns() >= spin_end) break;
            __builtin_ia32_pause();
        }
        // The word moves only with the count, and after that vblank's
        // events were triggered.
        if (vblank_word.load(std::memory_order_acquire) != seen) return;
    }
    std::unique_lock lock{vo_mutex};
    // Tests for a different count, not a larger one: after a reset the count starts again from 0,
    // and a wait begun at 500 must still end when the next vblank makes it 1.
    vblank_cv.wait(lock, [&] { return vblank_status.count != count; });
}

u64 VideoOutPort::Label(u32 index) const {
    return std::atomic_ref<u64>{buffer_labels[index]}.load(std::memory_order_acquire);
}

void VideoOutPort::ReleaseLabel(u32 index) {
    // The label is cleared before the lock is taken. A waiter that tests it under vo_mutex
    // therefore either sees 0 or is already asleep when the notify comes.
    LabelRef(buffer_labels, index).store(0, std::memory_order_release);
    std::lock_guard lock{vo_mutex};
    vo_cv.notify_one();
}

VideoOutOptions ReadVideoOutOptions() {
    const EmulatorSettingsImpl& settings = EmulatorSettingsImpl::Instance();
    VideoOutOptions options;
    options.width = static_cast<u32>(std::max(1, settings.GetInternalScreenWidth()));
    options.height = static_cast<u32>(std::max(1, settings.GetInternalScreenHeight()));
    // The two switches have opposite defaults: the present thread is on unless its variable starts
    // with 0, and early labels are off unless theirs starts with 1.
    options.present_thread = !Common::EnvBeginsWith("ZARN_PRESENT_THREAD", '0');
    options.early_vo_label = Common::EnvBeginsWith("ZARN_EARLY_VO_LABEL", '1');
    options.flash_trace = ZarnStats::flash_trace;
    options.frame_stats = ZarnStats::frame_stats.flag;
    options.vblank_hz = static_cast<u32>(settings.GetVblankFrequency());
    // With a fixed limit the value read here holds for the driver's whole life; otherwise
    // CurrentFrameLimit asks the presenter again on every pass. A limit of 0, which a negative
    // setting also becomes, means unlimited.
    options.fixed_frame_limit = settings.IsFrameLimitSet() || options.vblank_hz == 480;
    if (options.fixed_frame_limit) {
        options.frame_limit = static_cast<u32>(std::max(0, settings.GetFrameLimit()));
    }
    if (const char* stall = std::getenv("ZARN_STALL_MS")) {
        // Text that is not a number parses as 0 and is raised to 1.
        options.stall_ms = std::max(1.0, std::strtod(stall, nullptr));
        options.stall_limit = 40;
    }
    return options;
}

// The threads start last, after the port, the presenter and the statistics are set up, because
// they use them at once. The swap thread comes before the present thread, which hands it jobs.
VideoOutDriver::VideoOutDriver(const VideoOutOptions& options_, const DriverLinks& links)
    : options{options_}, liverpool{links.liverpool},
      headless{links.presenter ? nullptr : std::make_unique<HeadlessPresenter>()},
      presenter{links.presenter ? links.presenter : headless.get()},
      attach_port{links.attach_port}, is_mapped{links.is_mapped} {
    main_port.buffer_labels = links.labels ? links.labels : main_port.own_labels.data();
    // The lower bound avoids a division by zero: 0 Hz is treated as 1 Hz. For 60 Hz the result is
    // 16,666,666 ns, and the present thread derives its own period in the same way.
    main_port.vblank_period_ns = 1'000'000'000 / std::max(1u, options.vblank_hz);
    ResetPort(main_port);
    main_port.resolution.fullWidth = static_cast<s32>(options.width);
    main_port.resolution.fullHeight = static_cast<s32>(options.height);
    main_port.resolution.paneWidth = static_cast<s32>(options.width);
    main_port.resolution.paneHeight = static_cast<s32>(options.height);
    if (options.frame_stats) {
        stats = std::make_unique<FrameStats>(
            FrameStats::OptionsFrom(options), links.counters ? links.counters : &CoreCounters(),
            presenter->Counters(), [this] { presenter->ReportWindow(); }, stdout);
    }
    if (options.present_thread) {
        swap_thread = std::jthread([this](std::stop_token stop) { SwapThread(stop); });
    }
    present_thread = std::jthread([this](std::stop_token stop) { PresentThread(stop); });
}

VideoOutDriver::~VideoOutDriver() {
    // The present thread ends first, since it takes requests and creates presenter jobs. Only
    // after its join does the remaining queue belong to this thread alone.
    present_thread.request_stop();
    request_cv.notify_all();
    if (present_thread.joinable()) present_thread.join();
    // Flips still queued hold frames that a thread preparing the next one
    // may be waiting for: they are shown, which hands them back.
    std::deque<Request> left;
    {
        std::lock_guard lock{request_mutex};
        left.swap(requests);
    }
    for (const Request& request : left) {
        if (request.frame) {
            RunPresenter([this, frame = request.frame] { presenter->Present(frame, false); },
                         false);
        }
    }
    // The swap thread must outlast the flips queued just above: it finishes its remaining jobs
    // before it obeys the stop.
    swap_thread.request_stop();
    swap_cv.notify_all();
    if (swap_thread.joinable()) swap_thread.join();
}

// Puts the port back to its closed state, for the constructor and for Close. The two locks are
// taken one after the other, not nested, and Close calls this with request_mutex held.
void VideoOutDriver::ResetPort(VideoOutPort& port) {
    port.is_open = false;
    port.flip_rate = 0;
    {
        std::lock_guard lock{port.port_mutex};
        port.prev_index = -1;
        for (u32 i = 0; i < MaxDisplayBuffers; ++i) {
            LabelRef(port.buffer_labels, i).store(0, std::memory_order_release);
            port.buffer_slots[i] = BufferSlot{};
        }
        for (BufferAttributeGroup& group : port.groups) {
            group = BufferAttributeGroup{};
        }
        ResetFlipStatus(port.flip_status);
    }
    std::lock_guard lock{port.vo_mutex};
    port.vblank_status = SceVideoOutVblankStatus{};
    // The word is left as it is: it moves with the next vblank, which is
    // what a waiter from before the reset waits for.
    port.next_vblank_count = 0;
}

s32 VideoOutDriver::Open(const void*) {
    bool expected = false;
    // The exchange lets exactly one of several simultaneous callers open the port; the others get
    // the busy error until Close resets the flag.
    if (!main_port.is_open.compare_exchange_strong(expected, true)) {
        return ORBIS_VIDEO_OUT_ERROR_RESOURCE_BUSY;
    }
    if (attach_port) attach_port(&main_port);
    return MainPortHandle;
}

void VideoOutDriver::Close(s32) {
    std::vector<s64> flips, vblanks;
    {
        // DrawBlankFrame tests the open flag under the same mutex, so it sees the port either
        // before or after the whole reset. The event lists are swapped out here and their queues
        // visited after the locks are released.
        std::lock_guard lock{request_mutex};
        ResetPort(main_port);
        std::lock_guard events{main_port.event_mutex};
        flips.swap(main_port.flip_events);
        vblanks.swap(main_port.vblank_events);
    }
    for (const s64 handle : flips) {
        // The port keeps handles, not references, so a queue deleted by the guest in the meantime
        // is simply not found.
        if (auto queue = Kernel::GetEqueue(handle)) {
            queue->RemoveEvent(EventFlip, Kernel::EVFILT_VIDEO_OUT);
        }
    }
    for (const s64 handle : vblanks) {
        if (auto queue = Kernel::GetEqueue(handle)) {
            queue->RemoveEvent(EventVblank, Kernel::EVFILT_VIDEO_OUT);
        }
    }
}

VideoOutPort* VideoOutDriver::GetPort(s32 handle) {
    return handle == MainPortHandle ? &main_port : nullptr;
}

// Registers a run of buffers as one attribute group and returns the group's index, which the guest
// passes back to change or unregister it. All checks come before the first change, so a refused
// call leaves groups, slots and labels as they were.
s32 VideoOutDriver::RegisterBuffers(VideoOutPort* port, s32 start_index, void* const* addresses,
                                    s32 buffer_num, const BufferAttribute* attribute) {
    std::unique_lock lock{port->port_mutex};
    const auto free_group = std::find_if(port->groups.begin(), port->groups.end(),
                                         [](const auto& group) { return !group.is_occupied; });
    if (free_group == port->groups.end()) {
        return ORBIS_VIDEO_OUT_ERROR_NO_EMPTY_SLOT;
    }
    const u32 start = static_cast<u32>(start_index);
    const u32 count = static_cast<u32>(buffer_num);
    // A negative index or number turns into a huge unsigned value and fails one of the first two
    // tests. Those tests also keep the sum in the third from wrapping round to a small number.
    if (count > MaxDisplayBuffers || start > MaxDisplayBuffers ||
        start + count > MaxDisplayBuffers) {
        LOG_ERROR(Lib_VideoOut,
                  "Attempted to register too many buffers startIndex = {}, bufferNum = {}",
                  start_index, buffer_num);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    }
    for (u32 i = start; i < start + count; ++i) {
        // A group index of -1 marks a free slot. One occupied slot in the range refuses the whole
        // call.
        if (port->buffer_slots[i].group_index != -1) {
            return ORBIS_VIDEO_OUT_ERROR_SLOT_OCCUPIED;
        }
    }
    if (const s32 error = CheckAttribute(*attribute); error != 0) {
        return error;
    }
    if (const s32 error = CheckMapped(addresses, count, *attribute); error != 0) {
        return error;
    }
    const u32 format = static_cast<u32>(attribute->pixel_format);
    LOG_INFO(Lib_VideoOut,
             "startIndex = {}, bufferNum = {}, pixelFormat = {}, aspectRatio = {}, tilingMode = "
             "{}, width = {}, height = {}, pitchInPixel = {}, option = {:#x}",
             start_index, buffer_num, GetPixelFormatString(format), attribute->aspect_ratio,
             attribute->tiling_mode, attribute->width, attribute->height, attribute->pitch_in_pixel,
             attribute->option);
    const s32 group_index = static_cast<s32>(free_group - port->groups.begin());
    free_group->attrib = *attribute;
    free_group->is_occupied = true;
    const BufferAttributeGroup group = *free_group;
    for (u32 i = 0; i < count; ++i) {
        BufferSlot& slot = port->buffer_slots[start + i];
        slot.group_index = group_index;
        slot.address_left = reinterpret_cast<u64>(addresses[i]);
        slot.address_right = 0;
        presenter->AddDisplayBuffer(slot.address_left);
        // A new buffer starts with its label at 0, and anyone waiting for a label is notified.
        port->ReleaseLabel(start + i);
        presenter->RegisterVideoOutSurface(group, slot.address_left);
        LOG_INFO(Lib_VideoOut, "buffers[{}] = {:#x}", start + i, slot.address_left);
    }
    // Console output can block, so the port is unlocked before it.
    lock.unlock();
    std::printf("VideoOut: %d display buffers registered from index %d (%s, %ux%u, tiling %u)\n",
                buffer_num, start_index, GetPixelFormatString(format), attribute->width,
                attribute->height, attribute->tiling_mode);
    return group_index;
}

s32 VideoOutDriver::CheckMapped(void* const* addresses, u32 count,
                                const BufferAttribute& attribute) const {
    // The test is optional: without an is_mapped link every address is accepted.
    if (!is_mapped) return 0;
    const u64 bytes = BufferBytes(attribute);
    for (u32 i = 0; i < count; ++i) {
        const u64 address = reinterpret_cast<u64>(addresses[i]);
        // The whole extent is tested, not just the first byte, so a buffer that starts in mapped
        // memory but runs past its end is refused.
        if (!is_mapped(address, bytes)) {
            LOG_ERROR(Lib_VideoOut, "Display buffer {:#x} (+{:#x}) is not mapped guest memory",
                      address, bytes);
            return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
        }
    }
    return 0;
}

s32 VideoOutDriver::UnregisterBuffers(VideoOutPort* port, s32 attribute_index) {
    std::lock_guard lock{port->port_mutex};
    if (attribute_index < 0 || attribute_index >= static_cast<s32>(MaxAttributeGroups) ||
        !port->groups[attribute_index].is_occupied) {
        LOG_ERROR(Lib_VideoOut, "Invalid attribute index {}", attribute_index);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    }
    port->groups[attribute_index].is_occupied = false;
    for (BufferSlot& slot : port->buffer_slots) {
        // Only the link to the group is cut. The slot's address stays, and Flip still reads it for
        // a request that was queued before the buffer was unregistered.
        if (slot.group_index == attribute_index) slot.group_index = -1;
    }
    return 0;
}

s32 VideoOutDriver::ChangeBufferAttribute(VideoOutPort* port, s32 attribute_index,
                                          const BufferAttribute* attribute) {
    {
        // The index is tested first, so a bad index is reported ahead of a bad attribute. The lock
        // is then dropped for the attribute checks and the logging, which is why the group is
        // tested again below.
        std::lock_guard lock{port->port_mutex};
        if (attribute_index < 0 || attribute_index >= static_cast<s32>(MaxAttributeGroups) ||
            !port->groups[attribute_index].is_occupied) {
            LOG_ERROR(Lib_VideoOut, "Invalid attribute index {}", attribute_index);
            return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
        }
    }
    if (const s32 error = CheckAttribute(*attribute); error != 0) {
        return error;
    }
    LOG_INFO(Lib_VideoOut,
             "attributeIndex = {}, pixelFormat = {}, aspectRatio = {}, tilingMode = {}, width = "
             "{}, height = {}, pitchInPixel = {}, option = {:#x}",
             attribute_index, GetPixelFormatString(static_cast<u32>(attribute->pixel_format)),
             attribute->aspect_ratio, attribute->tiling_mode, attribute->width, attribute->height,
             attribute->pitch_in_pixel, attribute->option);
    std::lock_guard lock{port->port_mutex};
    // Unregistered meanwhile: the change has nothing left to apply to.
    if (!port->groups[attribute_index].is_occupied) return 0;
    // The buffers must hold the new size too.
    std::array<void*, MaxDisplayBuffers> addresses{};
    u32 count = 0;
    for (const BufferSlot& slot : port->buffer_slots) {
        if (slot.group_index == attribute_index) {
            addresses[count++] = reinterpret_cast<void*>(slot.address_left);
        }
    }
    // A group with no slots left gives a count of 0 and passes.
    if (const s32 error = CheckMapped(addresses.data(), count, *attribute); error != 0) {
        return error;
    }
    // Applies to flips prepared from now on: SubmitFlipInternal copies the group when it prepares
    // a frame, so queued frames keep the old attributes.
    port->groups[attribute_index].attrib = *attribute;
    return 0;
}

// Claims a place among the pending flips for an eop flip that is submitted later. Each success is
// to be matched by one SubmitFlip with eop set, which turns the claim into a pending flip, or by
// one DropEopFlip, which gives it back.
s32 VideoOutDriver::ReserveEopFlip(VideoOutPort* port, s32 index) {
    if (index < 0 || index >= static_cast<s32>(MaxDisplayBuffers)) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_INDEX;
    }
    std::lock_guard lock{port->port_mutex};
    // Claims count like queued flips: with 3 pending and 2 reserved, the total of 5 is what the
    // limit is compared with.
    if (static_cast<u32>(port->flip_status.flipPendingNum) + port->eop_reserved >=
        MaxPendingFlips) {
        LOG_ERROR(Lib_VideoOut, "Flip queue is full");
        return ORBIS_VIDEO_OUT_ERROR_FLIP_QUEUE_FULL;
    }
    ++port->eop_reserved;
    return 0;
}

void VideoOutDriver::DropEopFlip(VideoOutPort* port) {
    {
        std::lock_guard lock{port->port_mutex};
        if (port->eop_reserved > 0) --port->eop_reserved;
    }
    std::lock_guard lock{eop_flip_mutex};
    eop_flips_reached.fetch_add(1, std::memory_order_acq_rel);
    eop_flip_cv.notify_all();
}

// Counts the flip as pending and sends it on its way. False means that the queue was full and
// nothing was changed. Blank flips, with index -1, are exempt from the limit but still counted,
// and eop flips are not tested because ReserveEopFlip already did so.
bool VideoOutDriver::SubmitFlip(VideoOutPort* port, s32 index, s64 flip_arg, bool eop) {
    {
        std::lock_guard lock{port->port_mutex};
        if (eop) {
            // A claim becomes a pending flip, so the total stays the same: 2 pending and 1
            // reserved become 3 and 0.
            if (port->eop_reserved > 0) --port->eop_reserved;
            ++port->flip_status.gcQueueNum;
        } else if (index != -1 &&
                   static_cast<u32>(port->flip_status.flipPendingNum) + port->eop_reserved >=
                       MaxPendingFlips) {
            LOG_ERROR(Lib_VideoOut, "Flip queue is full");
            return false;
        }
        // Counted before the request can reach the queue; otherwise the present thread could show
        // the flip and lower the count first.
        ++port->flip_status.flipPendingNum;
        port->flip_status.submitTsc = Kernel::sceKernelReadTsc();
    }
    if (eop) {
        SubmitFlipInternal(port, index, flip_arg, true);
        // Raised only after the request was queued, so whoever this releases can rely on the flip
        // having reached the queue.
        std::lock_guard lock{eop_flip_mutex};
        eop_flips_reached.fetch_add(1, std::memory_order_acq_rel);
        eop_flip_cv.notify_all();
    } else if (liverpool) {
        // Behind the GPU work already submitted.
        liverpool->SendCommand<false>(
            [this, port, index, flip_arg] { SubmitFlipInternal(port, index, flip_arg, false); });
    } else {
        SubmitFlipInternal(port, index, flip_arg, false);
    }
    return true;
}

void VideoOutDriver::SubmitFlipInternal(VideoOutPort* port, s32 index, s64 flip_arg, bool eop) {
    Vulkan::Frame* frame;
    if (index == -1) {
        if (options.flash_trace) {
            const double seconds = std::chrono::duration<double>(Clock::now() - unit_start).count();
            std::printf("Flash trace: %.2f s: blank flip (buffer index -1)\n", seconds);
        }
        frame = presenter->PrepareBlankFrame(false);
    } else {
        BufferAttributeGroup group;
        u64 address = 0;
        bool registered = false;
        {
            // The group and address are copied so that the frame is prepared without port_mutex.
            // Preparing may have to wait for a frame that a present gives back, and the present
            // thread needs this mutex to get from one flip to the next.
            std::lock_guard lock{port->port_mutex};
            const BufferSlot& slot = port->buffer_slots[static_cast<u32>(index)];
            if (slot.group_index >= 0) {
                registered = true;
                group = port->groups[static_cast<u32>(slot.group_index)];
                address = slot.address_left;
            }
        }
        // The guest may unregister the buffer while its flip is on its way:
        // the flip then shows black.
        if (registered) {
            frame = presenter->PrepareFrame(group, address);
        } else {
            LOG_ERROR(Lib_VideoOut, "Trying to flip an unregistered buffer! (index {})", index);
            frame = presenter->PrepareBlankFrame(false);
        }
    }

    std::size_t queued;
    {
        std::lock_guard lock{request_mutex};
        requests.push_back({frame, port, flip_arg, index, eop});
        // Includes the request just added, so 1 means that no other flip was waiting.
        queued = requests.size();
    }
    request_cv.notify_one();

    // With early labels on, the buffer submitted before this one is freed now instead of when this
    // flip is shown, provided no other flip is waiting. For buffers 0 and then 1, submitting 1
    // clears label 0 and sets early_released[0]; when 1 is flipped, Flip finds that mark and
    // leaves label 0 alone.
    if (options.early_vo_label && index >= 0) {
        std::lock_guard lock{port->port_mutex};
        const s32 previous = std::exchange(port->early_label_index, index);
        if (previous >= 0 && previous != index && queued < 2 &&
            port->Label(static_cast<u32>(previous)) != 0) {
            port->early_released[static_cast<u32>(previous)] = true;
            port->ReleaseLabel(static_cast<u32>(previous));
        }
    }
}

bool VideoOutDriver::TakeRequest(Request& request) {
    std::lock_guard lock{request_mutex};
    if (requests.empty()) return false;
    request = requests.front();
    requests.pop_front();
    return true;
}

// Shows one request and does the bookkeeping in a fixed order: present, status, events, label. The
// status comes before the events so that a guest woken by an event already reads the new count and
// flip argument.
void VideoOutDriver::Flip(const Request& request) {
    VideoOutPort* port = request.port;
    // Must not be skipped when the presenter is busy, as the frame is handed back by being shown.
    // With the swap thread on this only queues the job, so the steps below may run before the
    // image is presented.
    RunPresenter(
        [this, frame = request.frame, port] {
            if (presenter->SwapchainSupportsHdr()) presenter->SetHdr(port->hdr.load());
            presenter->Present(frame, false);
        },
        false);

    // Stays 0 for a blank flip, which has no slot.
    u64 address = 0;
    if (request.index >= 0) {
        std::lock_guard lock{port->port_mutex};
        address = port->buffer_slots[static_cast<u32>(request.index)].address_left;
    }
    presenter->OnFlip(address);
    if (stats) stats->OnFlip(request.eop, FrameStats::Now());

    {
        std::lock_guard lock{port->port_mutex};
        FlipStatus& status = port->flip_status;
        ++status.count;
        status.processTime = Kernel::sceKernelGetProcessTime();
        status.tsc = Kernel::sceKernelReadTsc();
        status.flipArg = request.flip_arg;
        status.currentBuffer = request.index;
        // Takes back what SubmitFlip added, which also makes room under the pending limit.
        if (request.eop) --status.gcQueueNum;
        --status.flipPendingNum;
    }

    std::vector<s64> handles;
    {
        // Copied so that the queues are triggered without holding event_mutex.
        std::lock_guard lock{port->event_mutex};
        handles = port->flip_events;
    }
    // The flip argument sits above the event id: an argument of 5 contributes 0x50000. Its top 16
    // bits are shifted out.
    const u64 trigger = (static_cast<u64>(request.flip_arg) << 16) | EventFlip;
    for (const s64 handle : handles) {
        if (auto queue = Kernel::GetEqueue(handle)) {
            queue->TriggerEvent(EventFlip, Kernel::EVFILT_VIDEO_OUT, trigger);
        }
    }

    std::lock_guard lock{port->port_mutex};
    // The previous buffer is freed only now that its successor has gone to the presenter. If it
    // was freed early, the mark is cleared instead, because a second release could wipe a label
    // that has been set again since. A blank flip stores -1, so the flip after it has nothing to
    // free.
    if (port->prev_index != -1) {
        const u32 previous = static_cast<u32>(port->prev_index);
        if (port->early_released[previous]) {
            port->early_released[previous] = false;
        } else {
            port->ReleaseLabel(previous);
        }
    }
    port->prev_index = request.index;
}

// Marks one vblank: events first, then the count, the forecast for the next one and the futex
// word, all under vo_mutex, and the wakes last. WaitVblank relies on the events being triggered
// before the word moves.
void VideoOutDriver::Vblank(VideoOutPort& port, Clock::time_point next_due) {
    std::vector<s64> handles;
    {
        std::lock_guard lock{port.event_mutex};
        handles = port.vblank_events;
    }
    {
        std::lock_guard lock{port.vo_mutex};
        // Carries the count from before the increment, so the first vblank after a reset reports
        // 0.
        const u64 trigger = (port.vblank_status.count << 16) | EventVblank;
        for (const s64 handle : handles) {
            if (auto queue = Kernel::GetEqueue(handle)) {
                queue->TriggerEvent(EventVblank, Kernel::EVFILT_VIDEO_OUT, trigger);
            }
        }
        ++port.vblank_status.count;
        port.vblank_status.processTime = Kernel::sceKernelGetProcessTime();
        port.vblank_status.tsc = Kernel::sceKernelReadTsc();
        // Stored together with the due time, so that a waiter can tell which vblank the time is
        // for.
        port.next_vblank_count = port.vblank_status.count + 1;
        port.next_vblank_due = next_due;
        port.vblank_word.store(static_cast<u32>(port.vblank_status.count),
                               std::memory_order_seq_cst);
    }
    // Outside vo_mutex, so that the woken do not block on it at once.
    if (port.vblank_sleepers.load(std::memory_order_seq_cst) != 0) {
        // Reached only when somebody has announced a sleep, which spares the system call on most
        // quiet vblanks.
        Common::FutexWakeAll(port.vblank_word);
    }
    port.vblank_cv.notify_all();
}

u32 VideoOutDriver::CurrentFrameLimit() const {
    return options.fixed_frame_limit ? options.frame_limit : presenter->SettingsFrameLimit();
}

// Each pass of the outer loop is one vblank period: it shows at most one flip, counts the vblank
// and uses up the rest of the period. With a frame limit and a flip rate of 0 or less than 0
// handled as described below, that rest may also serve flips as they arrive.
void VideoOutDriver::PresentThread(std::stop_token stop) {
    Common::SetCurrentThreadName("Ostrane:PresentThread");
    const u32 hz = std::max(1u, options.vblank_hz);
    const nanoseconds period{1'000'000'000 / hz};
    Common::SetCurrentThreadRealtime(period);
    Common::AccurateTimer timer{period};

    u32 limit = CurrentFrameLimit();
    nanoseconds interval{limit ? 1'000'000'000 / limit : 0};
    Clock::time_point next_flip = Clock::now();
    std::printf("VideoOut: vblank %u Hz, frame limit %u FPS\n", hz, limit);

    const auto flip_taken = [&](const Request& request, Clock::time_point t) {
        if (!request.frame) return false;
        // Keeps the average pace while limiting the credit for idle time to one interval. With an
        // interval of 20 ms and next_flip at 100, a flip at 103 moves it to 120, so the small
        // delay is not added up; a flip at 500 moves it to 480, not 120, so a long pause does not
        // cause a burst.
        if (limit != 0) next_flip = std::max(next_flip + interval, t - interval);
        Flip(request);
        return true;
    };

    while (!stop.stop_requested()) {
        if (const u32 now_limit = CurrentFrameLimit(); now_limit != limit) {
            limit = now_limit;
            interval = nanoseconds{limit ? 1'000'000'000 / limit : 0};
            // The old schedule belongs to the old interval, so the new limit starts from the
            // present moment.
            next_flip = Clock::now();
            std::printf("VideoOut: frame limit %u FPS\n", limit);
        }
        const bool limiting = limit != 0;
        // When this vblank is due, where the timer's sleep ends: a period
        // on is no later than the next one, whichever way this one ends.
        const Clock::time_point due =
            Clock::now() + std::max(nanoseconds{0}, timer.AccumulatedWait());
        timer.Start();
        const Clock::time_point deadline = Clock::now() + period;

        const Clock::time_point t = Clock::now();
        if (!(limiting && t < next_flip)) {
            u64 count;
            {
                std::lock_guard lock{main_port.vo_mutex};
                count = main_port.vblank_status.count;
            }
            // In 64 bits and never below 0: a rate of -1 or near the int
            // limit must not divide by zero.
            const u64 rate = static_cast<u64>(std::max(0, main_port.flip_rate.load())) + 1;
            // A flip rate of 1 gives a divisor of 2, so flips are taken only at even counts: 30 a
            // second at 60 Hz.
            if (count % rate == 0) {
                Request request;
                const bool taken = TakeRequest(request) && flip_taken(request, t);
                // Blank frames are drawn only while the port is closed; an open port without a new
                // flip keeps its last image.
                if (!taken && timer.AccumulatedWait().count() < 0 && !main_port.is_open) {
                    DrawBlankFrame();
                }
            }
        }

        // Comes after the flip, so a guest woken by this vblank already finds that flip in the
        // status.
        Vblank(main_port, due + period);

        if (!limiting || main_port.flip_rate.load() != 0) {
            timer.End();
            continue;
        }
        // Frame-limited: flips due before the next vblank are shown as they
        // come, spaced by the interval.
        while (!stop.stop_requested()) {
            {
                std::unique_lock lock{request_mutex};
                // False means that the deadline passed or a stop was asked for with the queue
                // still empty; the vblank then proceeds without a flip.
                if (!request_cv.wait_until(lock, stop, deadline,
                                           [this] { return !requests.empty(); })) {
                    break;
                }
            }
            const Clock::time_point now = Clock::now();
            if (now < next_flip) {
                // The next permitted time lies beyond this period, so the request stays queued for
                // a later pass and the vblank is not delayed.
                if (next_flip >= deadline) break;
                Common::AccurateSleep(next_flip - now, nullptr, false);
            }
            const Clock::time_point t2 = Clock::now();
            Request request;
            if (TakeRequest(request)) flip_taken(request, t2);
        }
        const Clock::time_point now = Clock::now();
        // Uses up what is left, so that a pass lasts a full period even if its flips came early.
        if (now < deadline) Common::AccurateSleep(deadline - now, nullptr, false);
    }
}

// Runs a job on the swap thread, or directly on the caller when that thread is off. Jobs run in
// the order they were queued. Flips pass false and are kept; redraws pass true and are dropped if
// a job is running or waiting, as they are not worth delaying a flip.
void VideoOutDriver::RunPresenter(Common::UniqueFunction<void> job, bool skip_when_busy) {
    if (!options.present_thread) {
        job();
        return;
    }
    {
        std::lock_guard lock{swap_mutex};
        if (skip_when_busy && (swap_busy || !swap_jobs.empty())) return;
        swap_jobs.push_back(std::move(job));
    }
    swap_cv.notify_one();
}

void VideoOutDriver::SwapThread(std::stop_token stop) {
    Common::SetCurrentThreadName("zarn:Present");
    while (true) {
        Common::UniqueFunction<void> job;
        {
            std::unique_lock lock{swap_mutex};
            // Cleared under the same lock that guards the queue, so RunPresenter's test for a busy
            // presenter sees both in step.
            swap_busy = false;
            swap_cv.wait(lock, stop, [this] { return !swap_jobs.empty(); });
            // A stop ends the wait even with jobs left. They are still run one by one, and the
            // thread returns only when the queue is empty.
            if (swap_jobs.empty()) return;
            job = std::move(swap_jobs.front());
            swap_jobs.pop_front();
            swap_busy = true;
        }
        job();
    }
}

void VideoOutDriver::DrawBlankFrame() {
    RunPresenter(
        [this] {
            // Queued on a closed port, run perhaps after the guest opened it
            // and its flips took every frame: preparing would then wait for a
            // frame that only their presents, queued behind this job, give
            // back (a hang seen at start-up and teardown).
            {
                std::lock_guard lock{request_mutex};
                if (main_port.is_open || !requests.empty()) return;
            }
            Vulkan::Frame* frame = presenter->PrepareBlankFrame(true);
            presenter->Present(frame, false);
        },
        true);
}

// Shows the last frame again if the presenter has one. It is skipped while other work is queued,
// since that work will draw anyway.
void VideoOutDriver::DrawLastFrame() {
    RunPresenter(
        [this] {
            if (Vulkan::Frame* frame = presenter->PrepareLastFrame()) {
                presenter->Present(frame, true);
            }
        },
        true);
}

u64 EopFlipsReached() {
    return eop_flips_reached.load(std::memory_order_acquire);
}

// Returns when the count reaches the target, at once if it already has, or when the time is up.
// The two endings are not told apart, so a caller that needs to know must read EopFlipsReached
// again.
void WaitEopFlipsReached(u64 target, u32 timeout_ms) {
    std::unique_lock lock{eop_flip_mutex};
    eop_flip_cv.wait_for(lock, std::chrono::milliseconds{timeout_ms},
                         [target] { return eop_flips_reached.load() >= target; });
}

} // namespace Libraries::VideoOut
