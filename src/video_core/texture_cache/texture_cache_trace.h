// The texture cache's trace lines on standard output, each family behind its
// own option and within its own line budget. They never change what the
// cache does.
#pragma once

#include <string>

#include "common/types.h"
#include "video_core/texture_cache/image.h"

namespace VideoCore {

struct TextureCacheOptions;

// Which trace families print.
struct TextureTraceOptions {
    // ZARN_MIP_FIX_TRACE set: the mip-fix lines.
    bool mip_fix = false;
    // ZARN_MIP_TRACE set: the lookup and mip lines.
    bool mip = false;
    // ZARN_EXPAND_TRACE beginning with '1': the expand, recreate and free
    // lines.
    bool expand = false;
    // ZARN_FLASH_TRACE set: the flash lines.
    bool flash = false;
};

// Seconds since static initialisation; the clock of the expand and flash
// traces and of the reload trigger.
double FlashClockSeconds();

// Takes one line of the 2000 the mip-fix lines share; false once used up.
bool MipFixTraceBudget();
// True the first time the key is seen in the process.
bool MipFixFirst(u64 key);
// Seconds since the first call.
double MipFixTraceTime();
// The layouts of layer 0 of the image's first 14 mips, joined by ",".
std::string MipLayouts(const Image& image);

// A one-level request found as mip `mip`, slice `slice` of a parent.
void TraceMipFixParent(const TextureCacheOptions& options, const Image& parent,
                       vk::Format host_format, const Image& child, s32 mip, s32 slice);
// Mips a lookup hands out while their layout is still Undefined.
void TraceUndefinedMips(const TextureCacheOptions& options, const Image& image, s32 view_mip,
                        u32 request_levels, u32 binding);
// The result of a lookup of a watched address.
void TraceLookup(const TextureCacheOptions& options, const ImageInfo& request, u32 binding,
                 const ImageInfo& result, s32 view_mip);
// A request that is no mip of the candidate below it (or, left, a candidate
// above it that is no mip of the request).
void TraceMipInside(const TextureCacheOptions& options, const ImageInfo& inner,
                    const ImageInfo& outer, bool left);
// A candidate bound as a target dropped without its contents.
void TraceMipFixDropped(const TextureCacheOptions& options, const Image& candidate, s32 mip);
void TraceExpand(const TextureCacheOptions& options, u32 line, const Image& candidate,
                 const ImageInfo& grown, bool refreshed, bool copied);
void TraceRecreate(const TextureCacheOptions& options, const Image& candidate,
                   const ImageInfo& recreated, bool refreshed, bool copied, bool found, u32 mask,
                   bool kept);
void TraceFree(const TextureCacheOptions& options, const Image& image, u32 line, u64 current_tick);
// A GPU-written image whose first mip changed in guest memory.
void TraceFlash(const TextureCacheOptions& options, const Image& image);

} // namespace VideoCore
