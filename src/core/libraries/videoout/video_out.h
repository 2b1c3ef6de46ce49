// The console's video-out library: the guest opens the display port,
// registers display buffers, flips, reads flip and vblank status and adds
// flip and vblank events to its event queues. Each function checks its
// arguments, answers with the console's codes and hands the work to the
// driver. All use the System V convention; the guest calls them directly.
#pragma once

#include "common/types.h"
#include "core/libraries/videoout/buffer.h"
#include "core/libraries/videoout/driver.h"
#include "core/libraries/videoout/video_out_types.h"

namespace Core::Loader {
class SymbolsResolver;
} // namespace Core::Loader

namespace Libraries::Kernel {
struct OrbisKernelEvent;
} // namespace Libraries::Kernel

namespace Libraries::VideoOut {

s32 sceVideoOutOpen(s32 user_id, s32 bus_type, s32 index, const void* param);
s32 sceVideoOutClose(s32 handle);
void sceVideoOutSetBufferAttribute(BufferAttribute* attribute, u32 pixel_format, u32 tiling_mode,
                                   u32 aspect_ratio, u32 width, u32 height, u32 pitch_in_pixel);
s32 sceVideoOutRegisterBuffers(s32 handle, s32 start_index, void* const* addresses, s32 buffer_num,
                               const BufferAttribute* attribute);
s32 sceVideoOutUnregisterBuffers(s32 handle, s32 attribute_index);
s32 sceVideoOutSubmitChangeBufferAttribute(s32 handle, s32 attribute_index,
                                           const BufferAttribute* attribute);
s32 sceVideoOutSetFlipRate(s32 handle, s32 rate);
s32 sceVideoOutSubmitFlip(s32 handle, s32 buffer_index, s32 flip_mode, s64 flip_arg);
s32 sceVideoOutIsFlipPending(s32 handle);
s32 sceVideoOutGetFlipStatus(s32 handle, FlipStatus* status);
s32 sceVideoOutGetVblankStatus(s32 handle, SceVideoOutVblankStatus* status);
s32 sceVideoOutGetResolutionStatus(s32 handle, SceVideoOutResolutionStatus* status);
s32 sceVideoOutGetBufferLabelAddress(s32 handle, uintptr_t* label_address);
s32 sceVideoOutWaitVblank(s32 handle);
s32 sceVideoOutAddFlipEvent(s64 equeue, s32 handle, void* udata);
s32 sceVideoOutAddVblankEvent(s64 equeue, s32 handle, void* udata);
s32 sceVideoOutDeleteFlipEvent(s64 equeue, s32 handle);
s32 sceVideoOutDeleteVblankEvent(s64 equeue, s32 handle);
s32 sceVideoOutGetEventId(const Kernel::OrbisKernelEvent* event);
s32 sceVideoOutGetEventData(const Kernel::OrbisKernelEvent* event, s64* data);
s32 sceVideoOutGetEventCount(const Kernel::OrbisKernelEvent* event);
s32 sceVideoOutGetDeviceCapabilityInfo(s32 handle, SceVideoOutDeviceCapabilityInfo* info);
s32 sceVideoOutConfigureOutputMode_(s32 handle, u32 reserved, const SceVideoOutMode* mode,
                                    const void* options, u32 a5, u32 a6);
void sceVideoOutModeSetAny_(SceVideoOutMode* mode, u32 size);
s32 sceVideoOutColorSettingsSetGamma(SceVideoOutColorSettings* settings, float gamma);
s32 sceVideoOutAdjustColor(s32 handle, const SceVideoOutColorSettings* settings);
s32 sceVideoOutSetWindowModeMargins(s32 handle, s32 top, s32 bottom);

// Called by the graphics driver for a flip marker: queues a flip of the
// buffer for when the GPU raises the flip interrupt. 0x8029000B for a bad
// handle, 0x8029000A for an index outside 0..15, 0x80290012 when the flip
// queue has no room; nothing is queued then.
s32 sceVideoOutSubmitEopFlip(s32 handle, u32 buf_id, u32 mode, s64 flip_arg, void** unk);
// The same for a marker that carries the tag: only the flip interrupt raised
// with that tag runs the flip. Raised with a later tag first, the flip is
// dropped (its marker was never reached); a flip whose label is not set
// when raised is dropped too. A dropped flip gives back its place.
s32 SubmitMarkedEopFlip(s32 handle, u32 buf_id, s64 flip_arg, u32 tag);

// Builds the driver with the switches of the run and the links given, and
// adds the library's 30 entries. A second registration replaces the driver.
void RegisterLib(Core::Loader::SymbolsResolver* sym, const DriverLinks& links = {});
// The same with the options given, for hosts that set their own.
void RegisterLib(Core::Loader::SymbolsResolver* sym, const VideoOutOptions& options,
                 const DriverLinks& links);
// The registered driver, or null; destroys it.
VideoOutDriver* Driver();
void UnregisterDriver();

} // namespace Libraries::VideoOut
