/* The video-out functions and records the video-out guests call. */
#ifndef VIDEOOUT_GUEST_H
#define VIDEOOUT_GUEST_H

#include "zarn_guest.h"

#define VO_FORMAT_A8R8G8B8_SRGB 0x80000000u
#define VO_EVFILT -13

struct vo_buffer_attribute {
    uint32_t pixel_format, tiling_mode, aspect_ratio, width, height, pitch_in_pixel, option;
    uint32_t reserved0;
    uint64_t reserved1;
};

struct vo_flip_status {
    uint64_t count, process_time, tsc;
    int64_t flip_arg;
    uint64_t submit_tsc, reserved0;
    int32_t gc_queue_num, flip_pending_num, current_buffer;
    uint32_t reserved1;
};

struct vo_vblank_status {
    uint64_t count, process_time, tsc, reserved;
    uint8_t flags, pad[7];
};

struct vo_resolution_status {
    int32_t full_width, full_height, pane_width, pane_height;
    uint32_t refresh_rate_lo, refresh_rate_hi;
    float screen_size_in_inch;
    uint16_t flags, reserved0;
    uint32_t reserved1[3];
};

int sceVideoOutClose(int handle);
void sceVideoOutSetBufferAttribute(struct vo_buffer_attribute* attribute, uint32_t format,
                                   uint32_t tiling, uint32_t aspect, uint32_t width,
                                   uint32_t height, uint32_t pitch);
int sceVideoOutRegisterBuffers(int handle, int start, void* const* addresses, int count,
                               const struct vo_buffer_attribute* attribute);
int sceVideoOutUnregisterBuffers(int handle, int attribute_index);
int sceVideoOutSubmitChangeBufferAttribute(int handle, int attribute_index,
                                           const struct vo_buffer_attribute* attribute);
int sceVideoOutSetFlipRate(int handle, int rate);
int sceVideoOutSubmitFlip(int handle, int index, int mode, int64_t arg);
int sceVideoOutIsFlipPending(int handle);
int sceVideoOutGetFlipStatus(int handle, struct vo_flip_status* status);
int sceVideoOutGetVblankStatus(int handle, struct vo_vblank_status* status);
int sceVideoOutGetResolutionStatus(int handle, struct vo_resolution_status* status);
int sceVideoOutGetBufferLabelAddress(int handle, uintptr_t* address);
int sceVideoOutWaitVblank(int handle);
int sceVideoOutAddFlipEvent(int64_t eq, int handle, void* udata);
int sceVideoOutAddVblankEvent(int64_t eq, int handle, void* udata);
int sceVideoOutDeleteFlipEvent(int64_t eq, int handle);
int sceVideoOutDeleteVblankEvent(int64_t eq, int handle);
int sceVideoOutGetEventId(const struct zarn_kevent* ev);
int sceVideoOutGetEventData(const struct zarn_kevent* ev, int64_t* data);
int sceVideoOutGetEventCount(const struct zarn_kevent* ev);
int sceVideoOutGetDeviceCapabilityInfo(int handle, uint64_t* info);
int sceVideoOutConfigureOutputMode_(int handle, uint32_t reserved, const void* mode,
                                    const void* options, uint32_t a5, uint32_t a6);
void sceVideoOutModeSetAny_(void* mode, uint32_t size);
int sceVideoOutColorSettingsSetGamma(float* settings, float gamma);
int sceVideoOutAdjustColor(int handle, const float* settings);
int sceVideoOutSetWindowModeMargins(int handle, int top, int bottom);

#endif
