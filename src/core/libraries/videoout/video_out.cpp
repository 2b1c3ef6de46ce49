/*
 * Receives the guest's video-out calls and turns them into work for one VideoOutDriver, which
 * RegisterLib creates and UnregisterDriver destroys. A typical call resolves its handle to a port,
 * checks its arguments, moves records through Load or Store, and then calls the driver or reads
 * the port's state. Three port locks are used here: port_mutex for buffer slots and flip status,
 * vo_mutex for vblank status, and event_mutex for the lists of event queues. Flips reach the
 * driver either directly from sceVideoOutSubmitFlip or in two stages, where a place is reserved on
 * the calling thread and RunEopFlip later submits or drops the flip when the GPU's interrupt
 * arrives. RegisterLib must run before the guest's first call, because the functions use the
 * driver without a null check.
 */
#include "core/libraries/videoout/video_out.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/assert.h"
#include "common/elf_info.h"
#include "common/log.h"
#include "common/singleton.h"
#include "core/libraries/kernel/equeue.h"
#include "core/platform/irq_controller.h"
#include "core/symbols_resolver.h"
#include "runtime/services.h"

namespace Libraries::VideoOut {

namespace {

// Replaced only by RegisterLib and UnregisterDriver, and no lock guards the pointer itself, so
// neither may run while a guest call is in progress.
std::unique_ptr<VideoOutDriver> driver;

// A record handed back through a guest pointer, written only where the
// guest may write.
template <typename T> bool Store(T* to, const T& value) {
    // Most callers turn false into INVALID_ADDRESS. sceVideoOutSetBufferAttribute has no result to
    // return, so there the log line is the only sign of a failed write.
    if (runtime_guest_write(reinterpret_cast<u64>(to), &value, sizeof(T))) return true;
    LOG_ERROR(Lib_VideoOut, "Out record at {} is not writable guest memory", fmt::ptr(to));
    return false;
}

// The reverse of Store. Callers then check and use the local copy, so a guest thread that changes
// the record meanwhile cannot alter what was checked. After false the value must not be used.
template <typename T> bool Load(const T* from, T& value) {
    if (runtime_guest_read(&value, reinterpret_cast<u64>(from), sizeof(T))) return true;
    LOG_ERROR(Lib_VideoOut, "Record at {} is not readable guest memory", fmt::ptr(from));
    return false;
}

// Stricter than GetPort alone, since a port that exists but is not open also gives null.
// Registering and unregistering buffers, changing an attribute and reading the resolution go
// through here; the other functions accept whatever GetPort returns.
VideoOutPort* OpenPort(s32 handle) {
    VideoOutPort* port = driver->GetPort(handle);
    return port && port->is_open ? port : nullptr;
}

// Before the ELF information is initialised this reads 0, so the HDR permission bit counts as not
// granted.
u32 TitleAttributes() {
    const Common::ElfInfo& info = Common::ElfInfo::Instance();
    return info.IsInitialized() ? info.GetPSFAttributes() : 0;
}

// Shared by the flip and vblank variants; the member pointer selects which of the port's lists is
// edited. The handle is checked before the queue, so a call with both wrong answers
// INVALID_HANDLE.
s32 AddEvent(s64 equeue, s32 handle, void* udata, u64 ident, std::vector<s64> VideoOutPort::*list) {
    VideoOutPort* port = driver->GetPort(handle);
    if (!port) return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    const Kernel::SharedEqueue queue = Kernel::GetEqueue(equeue);
    if (!queue) return ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT_QUEUE;
    Kernel::EqueueEvent event;
    event.event.ident = ident;
    event.event.filter = Kernel::EVFILT_VIDEO_OUT;
    event.event.flags = Kernel::EV_ADD;
    event.event.udata = reinterpret_cast<u64>(udata);
    event.data = port;
    // Listed under the same lock that the triggers copy the list under, so
    // a trigger never walks a list being edited.
    std::lock_guard lock{port->event_mutex};
    // The queue must accept the event before it is listed; a refusal leaves the port's list as it
    // was.
    if (!queue->AddEvent(event)) return ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT_QUEUE;
    (port->*list).push_back(equeue);
    return 0;
}

// Undoes AddEvent for the same ident and list. Both the queue and the list are changed under
// event_mutex, so a trigger copying the list sees it either before or after the removal.
s32 DeleteEvent(s64 equeue, s32 handle, u64 ident, std::vector<s64> VideoOutPort::*list) {
    VideoOutPort* port = driver->GetPort(handle);
    if (!port) return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    const Kernel::SharedEqueue queue = Kernel::GetEqueue(equeue);
    if (!queue) return ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT_QUEUE;
    std::lock_guard lock{port->event_mutex};
    queue->RemoveEvent(ident, Kernel::EVFILT_VIDEO_OUT);
    std::vector<s64>& handles = port->*list;
    // A queue that is not listed is no error: the call still answers 0.
    if (const auto it = std::find(handles.begin(), handles.end(), equeue); it != handles.end()) {
        handles.erase(it);
    }
    return 0;
}

} // namespace

// The whole 32-bit code must match. A format added elsewhere needs a case here too, or
// GetPixelFormatString stops on it.
const char* PixelFormatName(u32 format) {
    switch (format) {
    case 0x80000000:
        return "A8R8G8B8Srgb";
    case 0x80002200:
        return "A8B8G8R8Srgb";
    case 0x88060000:
        return "A2R10G10B10";
    case 0x88000000:
        return "A2R10G10B10Srgb";
    case 0x88740000:
        return "A2R10G10B10Bt2020Pq";
    case 0xC1060000:
        return "A16R16G16B16Float";
    }
    return nullptr;
}

const char* GetPixelFormatString(u32 format) {
    const char* name = PixelFormatName(format);
    if (!name) UNREACHABLE_MSG("Unknown pixel format {}", format);
    return name;
}

s32 sceVideoOutOpen(s32, s32 bus_type, s32 index, const void* param) {
    LOG_INFO(Lib_VideoOut, "called");
    // The guest's own value: only the main bus exists.
    if (bus_type != 0) {
        LOG_ERROR(Lib_VideoOut, "Bus type {} != 0", bus_type);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    }
    if (index != 0) {
        LOG_ERROR(Lib_VideoOut, "Index != 0");
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    }
    // The record behind param is handed on without being read here, and any negative result is
    // reported to the guest as RESOURCE_BUSY.
    const s32 handle = driver->Open(param);
    if (handle < 0) {
        LOG_ERROR(Lib_VideoOut, "All available handles are open");
        return ORBIS_VIDEO_OUT_ERROR_RESOURCE_BUSY;
    }
    return handle;
}

s32 sceVideoOutClose(s32 handle) {
    driver->Close(handle);
    return 0;
}

void sceVideoOutSetBufferAttribute(BufferAttribute* attribute, u32 pixel_format, u32 tiling_mode,
                                   u32 aspect_ratio, u32 width, u32 height, u32 pitch_in_pixel) {
    // The guest's own value: an unknown format is shown, not a stop.
    const char* name = PixelFormatName(pixel_format);
    LOG_INFO(Lib_VideoOut,
             "pixelFormat = {}, tilingMode = {}, aspectRatio = {}, width = {}, height = {}, "
             "pitchInPixel = {}",
             name ? std::string_view{name} : std::string_view{"unknown"}, tiling_mode, aspect_ratio,
             width, height, pitch_in_pixel);
    // Built locally and written in one go, so the fields not set below reach the guest with their
    // initial values rather than whatever its memory held.
    BufferAttribute filled{};
    filled.pixel_format = static_cast<PixelFormat>(pixel_format);
    filled.tiling_mode = tiling_mode;
    filled.aspect_ratio = aspect_ratio;
    filled.width = width;
    filled.height = height;
    filled.pitch_in_pixel = pitch_in_pixel;
    Store(attribute, filled);
}

s32 sceVideoOutRegisterBuffers(s32 handle, s32 start_index, void* const* addresses, s32 buffer_num,
                               const BufferAttribute* attribute) {
    if (!addresses || !attribute) {
        LOG_ERROR(Lib_VideoOut, "Addresses are null");
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    VideoOutPort* port = OpenPort(handle);
    if (!port) {
        LOG_ERROR(Lib_VideoOut, "Invalid handle = {}", handle);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    // Copied out of the guest's memory first; a count the driver refuses is
    // refused before anything is read.
    BufferAttribute copied{};
    std::array<void*, MaxDisplayBuffers> copied_addresses{};
    if (!Load(attribute, copied)) return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    // A count outside 1 to MaxDisplayBuffers skips this read, which keeps the copy within the
    // array; the driver then receives the count and refuses it. With buffer_num 3, three pointers
    // of 8 bytes are read, 24 bytes in all, and the remaining entries stay null.
    if (buffer_num > 0 && buffer_num <= static_cast<s32>(MaxDisplayBuffers) &&
        !runtime_guest_read(copied_addresses.data(), reinterpret_cast<u64>(addresses),
                            sizeof(void*) * static_cast<u32>(buffer_num))) {
        LOG_ERROR(Lib_VideoOut, "Buffer addresses at {} are not readable guest memory",
                  fmt::ptr(addresses));
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    // Both pointers refer to locals of this call, so the driver must copy what it wants to keep.
    return driver->RegisterBuffers(port, start_index, copied_addresses.data(), buffer_num, &copied);
}

s32 sceVideoOutUnregisterBuffers(s32 handle, s32 attribute_index) {
    VideoOutPort* port = OpenPort(handle);
    if (!port) return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    return driver->UnregisterBuffers(port, attribute_index);
}

s32 sceVideoOutSubmitChangeBufferAttribute(s32 handle, s32 attribute_index,
                                           const BufferAttribute* attribute) {
    VideoOutPort* port = OpenPort(handle);
    if (!port) return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    if (!attribute) return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    return driver->ChangeBufferAttribute(port, attribute_index, attribute);
}

// Another handle is answered as the other functions answer it.
s32 sceVideoOutSetFlipRate(s32 handle, s32 rate) {
    VideoOutPort* port = driver->GetPort(handle);
    if (!port) return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    port->flip_rate = rate;
    return 0;
}

s32 sceVideoOutSubmitFlip(s32 handle, s32 buffer_index, s32 flip_mode, s64 flip_arg) {
    VideoOutPort* port = driver->GetPort(handle);
    if (!port) {
        LOG_ERROR(Lib_VideoOut, "Invalid handle = {}", handle);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    // Another mode is only logged. The mode is not passed to the driver, so the flip proceeds the
    // same way.
    if (flip_mode != 1) {
        LOG_WARNING(Lib_VideoOut, "flipmode = {}", flip_mode);
    }
    // Index -1 is accepted and names no slot, so it skips the registration check below; 0 to 15
    // must name a registered buffer.
    if (buffer_index < -1 || buffer_index > 15) {
        LOG_ERROR(Lib_VideoOut, "Invalid bufferIndex = {}", buffer_index);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_INDEX;
    }
    if (buffer_index >= 0) {
        // Held for the slot check only and released before the driver is called. A negative
        // group_index marks a slot that belongs to no registered group.
        std::lock_guard lock{port->port_mutex};
        if (port->buffer_slots[static_cast<u32>(buffer_index)].group_index < 0) {
            LOG_ERROR(Lib_VideoOut, "Slot in bufferIndex = {} is not registered", buffer_index);
            return ORBIS_VIDEO_OUT_ERROR_INVALID_INDEX;
        }
    }
    LOG_DEBUG(Lib_VideoOut, "bufferIndex = {}, flipMode = {}, flipArg = {}", buffer_index,
              flip_mode, flip_arg);
    // The last argument says whether the flip comes from the GPU's interrupt; RunEopFlip passes
    // true. A false result means the flip was not queued.
    if (!driver->SubmitFlip(port, buffer_index, flip_arg, false)) {
        return ORBIS_VIDEO_OUT_ERROR_FLIP_QUEUE_FULL;
    }
    return 0;
}

// Answers the number of pending flips, not a yes or no: two waiting flips give 2. Error codes have
// the top bit set and are therefore negative, so the two cannot be confused.
s32 sceVideoOutIsFlipPending(s32 handle) {
    VideoOutPort* port = driver->GetPort(handle);
    if (!port) return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    std::lock_guard lock{port->port_mutex};
    return port->flip_status.flipPendingNum;
}

s32 sceVideoOutGetFlipStatus(s32 handle, FlipStatus* status) {
    if (!status) {
        LOG_ERROR(Lib_VideoOut, "Flip status is null");
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    VideoOutPort* port = driver->GetPort(handle);
    if (!port) {
        LOG_ERROR(Lib_VideoOut, "Invalid port handle = {}", handle);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    FlipStatus copy;
    {
        // The snapshot is taken under the lock, so its fields belong together, and the lock is
        // released before guest memory is written.
        std::lock_guard lock{port->port_mutex};
        copy = port->flip_status;
    }
    return Store(status, copy) ? 0 : ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
}

s32 sceVideoOutGetVblankStatus(s32 handle, SceVideoOutVblankStatus* status) {
    if (!status) return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    VideoOutPort* port = driver->GetPort(handle);
    if (!port) {
        LOG_ERROR(Lib_VideoOut, "Invalid port handle = {}", handle);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    SceVideoOutVblankStatus copy;
    {
        // Vblank status has its own lock, vo_mutex; port_mutex would not protect it.
        std::lock_guard lock{port->vo_mutex};
        copy = port->vblank_status;
    }
    return Store(status, copy) ? 0 : ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
}

s32 sceVideoOutGetResolutionStatus(s32 handle, SceVideoOutResolutionStatus* status) {
    LOG_INFO(Lib_VideoOut, "called");
    VideoOutPort* port = OpenPort(handle);
    if (!port) return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    if (!status) return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    return Store(status, port->resolution) ? 0 : ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
}

// Success answers the number of labels instead of 0. The guest gets the address of the port's own
// labels, not a copy, so they must stay in place for as long as the guest uses them.
s32 sceVideoOutGetBufferLabelAddress(s32 handle, uintptr_t* label_address) {
    if (!label_address) return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    VideoOutPort* port = driver->GetPort(handle);
    if (!port) return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    if (!Store(label_address, reinterpret_cast<uintptr_t>(port->buffer_labels))) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    return static_cast<s32>(MaxDisplayBuffers);
}

s32 sceVideoOutWaitVblank(s32 handle) {
    VideoOutPort* port = driver->GetPort(handle);
    if (!port) return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    port->WaitVblank();
    return 0;
}

// Ident and list form a pair: EventFlip with flip_events, EventVblank with vblank_events. The
// matching delete function must name the same pair, or the queue would stay in the list its event
// was added to.
s32 sceVideoOutAddFlipEvent(s64 equeue, s32 handle, void* udata) {
    LOG_INFO(Lib_VideoOut, "handle = {}", handle);
    return AddEvent(equeue, handle, udata, EventFlip, &VideoOutPort::flip_events);
}

s32 sceVideoOutAddVblankEvent(s64 equeue, s32 handle, void* udata) {
    LOG_INFO(Lib_VideoOut, "handle = {}", handle);
    return AddEvent(equeue, handle, udata, EventVblank, &VideoOutPort::vblank_events);
}

s32 sceVideoOutDeleteFlipEvent(s64 equeue, s32 handle) {
    return DeleteEvent(equeue, handle, EventFlip, &VideoOutPort::flip_events);
}

s32 sceVideoOutDeleteVblankEvent(s64 equeue, s32 handle) {
    return DeleteEvent(equeue, handle, EventVblank, &VideoOutPort::vblank_events);
}

s32 sceVideoOutGetEventId(const Kernel::OrbisKernelEvent* event) {
    if (!event) return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    if (event->filter != Kernel::EVFILT_VIDEO_OUT) return ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT;
    // Only the low 16 bits select the answer, so an ident of 0x10006 is treated as 6 and gives 0.
    // EventFlip maps to 0 and EventVblank to 1.
    switch (event->ident & 0xFFFF) {
    case 6:
        return 0;
    case 7:
    case 99:
        return 1;
    case 89:
        return 2;
    case 81:
        return 8;
    case 88:
        return 12;
    default:
        return ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT;
    }
}

s32 sceVideoOutGetEventData(const Kernel::OrbisKernelEvent* event, s64* data) {
    if (!event || !data) return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    Kernel::OrbisKernelEvent copy;
    if (!Load(event, copy)) return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    if (copy.filter != Kernel::EVFILT_VIDEO_OUT) return ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT;
    // The low 16 bits of the event's data are not part of the value and are shifted out: 0x50007
    // gives 5.
    return Store(data, static_cast<s64>(copy.data >> 16)) ? 0
                                                          : ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
}

s32 sceVideoOutGetEventCount(const Kernel::OrbisKernelEvent* event) {
    if (!event) return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    if (event->filter != Kernel::EVFILT_VIDEO_OUT) return ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT;
    return 0;
}

s32 sceVideoOutGetDeviceCapabilityInfo(s32, SceVideoOutDeviceCapabilityInfo* info) {
    if (!info) return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    SceVideoOutDeviceCapabilityInfo filled{};
    // HDR is offered only if both the swapchain supports it and the title's attributes allow it;
    // otherwise the capability word stays 0. The handle plays no part in the answer.
    if (driver->Presenter()->SwapchainSupportsHdr() &&
        (TitleAttributes() & AttributeHdrAllowed) != 0) {
        filled.capability |= CapabilityHdr;
    }
    return Store(info, filled) ? 0 : ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
}

s32 sceVideoOutConfigureOutputMode_(s32 handle, u32 reserved, const SceVideoOutMode* mode,
                                    const void*, u32, u32) {
    VideoOutPort* port = driver->GetPort(handle);
    if (!port) return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    if (reserved != 0 || !mode) return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    // Only the colour-space byte decides. A record filled by sceVideoOutModeSetAny_ with its full
    // size holds 0xFF there, so passing it on switches HDR off.
    switch (mode->color_space) {
    case 0xFF:
        port->hdr = false;
        return 0;
    case 12:
        // A title without the HDR attribute still gets 0 as its answer, but port->hdr keeps its
        // earlier value.
        if ((TitleAttributes() & AttributeHdrAllowed) != 0) port->hdr = true;
        return 0;
    default:
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    }
}

void sceVideoOutModeSetAny_(SceVideoOutMode* mode, u32 size) {
    if (!mode) return;
    // The caller must supply a size that fits the record it points to, and one that covers at
    // least the size field written next.
    std::memset(mode, 0xFF, size);
    // Has to follow the fill, which also overwrites the size field with 0xFF bytes.
    mode->size = size;
}

s32 sceVideoOutColorSettingsSetGamma(SceVideoOutColorSettings* settings, float gamma) {
    if (!settings) return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    // Written as a negated range test so that NaN is refused as well, since every comparison with
    // NaN is false. Both limits, 0.1 and 2.0, are accepted.
    if (!(gamma >= 0.1f && gamma <= 2.0f)) return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    settings->gamma = gamma;
    return 0;
}

s32 sceVideoOutAdjustColor(s32 handle, const SceVideoOutColorSettings* settings) {
    if (!settings) return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    if (!driver->GetPort(handle)) return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    PresenterPort* presenter = driver->Presenter();
    // The message appears only when the value differs from the current one, so a game that sets
    // the same gamma each frame does not flood the output. The handle is merely validated; gamma
    // belongs to the presenter, not to a port.
    if (settings->gamma != presenter->DisplayGamma()) {
        std::printf("VideoOut: the game sets display gamma %.3f\n", settings->gamma);
    }
    presenter->SetDisplayGamma(settings->gamma);
    return 0;
}

s32 sceVideoOutSetWindowModeMargins(s32, s32 top, s32 bottom) {
    LOG_ERROR(Lib_VideoOut, "(STUBBED) called top = {}, bottom = {}", top, bottom);
    return 0;
}

namespace {

// The flip interrupt's handler: the GPU wrote the label just before raising
// it, so a label not set means the interrupt is not this flip's.
void RunEopFlip(VideoOutPort* port, s32 index, s64 flip_arg, bool reached) {
    // Only handlers from SubmitMarkedEopFlip can pass false. Each way out of this function either
    // submits the flip or drops it, because the place taken by ReserveEopFlip would otherwise
    // remain occupied.
    if (!reached) {
        LOG_ERROR(Lib_VideoOut, "Flip of buffer {} dropped: its marker was never reached", index);
        driver->DropEopFlip(port);
        return;
    }
    // The index needs no range check here, as ReserveEopFlip accepted it before the handler was
    // registered.
    if (port->Label(static_cast<u32>(index)) != 1) {
        LOG_ERROR(Lib_VideoOut, "Flip of buffer {} dropped: its label is not set", index);
        driver->DropEopFlip(port);
        return;
    }
    // No guest call is waiting for an answer at this point, so the result is not used.
    driver->SubmitFlip(port, index, flip_arg, true);
}

} // namespace

s32 sceVideoOutSubmitEopFlip(s32 handle, u32 buf_id, u32, s64 flip_arg, void**) {
    VideoOutPort* port = driver->GetPort(handle);
    if (!port) return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    // Values above 0x7FFFFFFF turn negative: 0xFFFFFFFF becomes -1. Unlike in
    // sceVideoOutSubmitFlip, -1 is refused here, because a flip from the GPU needs a label to
    // check.
    const s32 index = static_cast<s32>(buf_id);
    // Refused here, on the guest's thread: the interrupt handler indexes the
    // labels with it and may not fail.
    if (const s32 error = driver->ReserveEopFlip(port, index); error != 0) {
        return error;
    }
    // Registered after the reservation, since the interrupt may arrive as soon as the handler is
    // in place. The handler keeps a plain pointer to the port, so the port must outlive every flip
    // still waiting for its interrupt.
    Common::Singleton<Platform::IrqController>::Instance()->RegisterOnce(
        Platform::InterruptId::Flip, [port, index, flip_arg](Platform::InterruptId) {
            RunEopFlip(port, index, flip_arg, true);
        });
    return 0;
}

s32 SubmitMarkedEopFlip(s32 handle, u32 buf_id, s64 flip_arg, u32 tag) {
    VideoOutPort* port = driver->GetPort(handle);
    if (!port) return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    const s32 index = static_cast<s32>(buf_id);
    if (const s32 error = driver->ReserveEopFlip(port, index); error != 0) {
        return error;
    }
    // The controller matches the tag and tells the handler through reached whether its own marker
    // raised the interrupt; RunEopFlip turns false into a drop.
    Common::Singleton<Platform::IrqController>::Instance()->RegisterOnce(
        Platform::InterruptId::Flip, tag,
        [port, index, flip_arg](Platform::InterruptId, bool reached) {
            RunEopFlip(port, index, flip_arg, reached);
        });
    return 0;
}

void RegisterLib(Core::Loader::SymbolsResolver* sym, const DriverLinks& links) {
    RegisterLib(sym, ReadVideoOutOptions(), links);
}

void RegisterLib(Core::Loader::SymbolsResolver* sym, const VideoOutOptions& options,
                 const DriverLinks& links) {
    // The old driver is destroyed before the new one is built; assigning directly would construct
    // the second while the first still exists. Port pointers and earlier results of Driver() are
    // invalid from here on.
    driver.reset();
    driver = std::make_unique<VideoOutDriver>(options, links);

    struct Entry {
        const char* name;
        const void* function;
    };
// The exported name is the C++ function name itself, so renaming a function also changes the
// symbol the guest must find.
#define ZARN_VO_ENTRY(f)                                                                           \
    { #f, reinterpret_cast < const void*>(&f) }
// Exports the same function a second time with an underscore appended. Functions whose own name
// already ends in one use the plain macro.
#define ZARN_VO_SECOND(f)                                                                          \
    { #f "_", reinterpret_cast < const void*>(&f) }
    // The two functions for flips at a GPU marker are absent because the graphics driver calls
    // them directly rather than the guest.
    const Entry entries[] = {
        ZARN_VO_ENTRY(sceVideoOutGetFlipStatus),
        ZARN_VO_ENTRY(sceVideoOutSubmitFlip),
        ZARN_VO_ENTRY(sceVideoOutRegisterBuffers),
        ZARN_VO_ENTRY(sceVideoOutAddFlipEvent),
        ZARN_VO_ENTRY(sceVideoOutAddVblankEvent),
        ZARN_VO_ENTRY(sceVideoOutSetFlipRate),
        ZARN_VO_ENTRY(sceVideoOutSetBufferAttribute),
        ZARN_VO_ENTRY(sceVideoOutGetResolutionStatus),
        ZARN_VO_SECOND(sceVideoOutGetResolutionStatus),
        ZARN_VO_SECOND(sceVideoOutAddVblankEvent),
        ZARN_VO_ENTRY(sceVideoOutOpen),
        ZARN_VO_ENTRY(sceVideoOutIsFlipPending),
        ZARN_VO_ENTRY(sceVideoOutUnregisterBuffers),
        ZARN_VO_ENTRY(sceVideoOutGetBufferLabelAddress),
        ZARN_VO_ENTRY(sceVideoOutClose),
        ZARN_VO_ENTRY(sceVideoOutGetVblankStatus),
        ZARN_VO_SECOND(sceVideoOutGetVblankStatus),
        ZARN_VO_ENTRY(sceVideoOutGetDeviceCapabilityInfo),
        ZARN_VO_ENTRY(sceVideoOutWaitVblank),
        ZARN_VO_ENTRY(sceVideoOutGetEventId),
        ZARN_VO_ENTRY(sceVideoOutGetEventData),
        ZARN_VO_ENTRY(sceVideoOutGetEventCount),
        ZARN_VO_ENTRY(sceVideoOutColorSettingsSetGamma),
        ZARN_VO_ENTRY(sceVideoOutAdjustColor),
        ZARN_VO_ENTRY(sceVideoOutDeleteFlipEvent),
        ZARN_VO_ENTRY(sceVideoOutDeleteVblankEvent),
        ZARN_VO_ENTRY(sceVideoOutModeSetAny_),
        ZARN_VO_ENTRY(sceVideoOutConfigureOutputMode_),
        ZARN_VO_ENTRY(sceVideoOutSetWindowModeMargins),
        ZARN_VO_ENTRY(sceVideoOutSubmitChangeBufferAttribute),
    };
#undef ZARN_VO_SECOND
#undef ZARN_VO_ENTRY
    for (const Entry& e : entries) {
        // Symbols are registered under the hash of their name, not the name itself. A NID has 11
        // characters, which leaves one byte for the terminator.
        char nid[12];
        runtime_nid(e.name, nid);
        sym->AddSymbol(nid, "libSceVideoOut", "libSceVideoOut", Core::Loader::SymbolType::Function,
                       reinterpret_cast<u64>(e.function));
    }
}

// Ownership stays here. The pointer is valid only until the next RegisterLib or UnregisterDriver,
// so callers should ask again rather than keep it.
VideoOutDriver* Driver() {
    return driver.get();
}

// Guest threads must have stopped calling the library by now, as its functions would find no
// driver. Calling this twice is harmless.
void UnregisterDriver() {
    driver.reset();
}

} // namespace Libraries::VideoOut
