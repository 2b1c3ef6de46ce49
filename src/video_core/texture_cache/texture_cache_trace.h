// The texture cache's trace lines on standard output, each family behind its
// own switch (read once) and within its own line budget: the mip-fix lines
// (ZARN_MIP_FIX_TRACE), the lookup and mip lines (ZARN_MIP_TRACE), the
// expand, recreate and free lines (ZARN_EXPAND_TRACE) and the flash lines
// (ZARN_FLASH_TRACE). They never change what the cache does.
#pragma once

#include <string>

#include "common/types.h"
#include "video_core/texture_cache/image.h"

namespace VideoCore {

// Seconds since static initialisation; the clock of the expand and flash
// traces and of the reload trigger.
double FlashClockSeconds();

// ZARN_MIP_FIX_TRACE set to anything.
bool MipFixTrace();
// Takes one line of the 2000 the mip-fix lines share; false once used up.
bool MipFixTraceBudget();
// True the first time the key is seen in the process.
bool MipFixFirst(u64 key);
// Seconds since the first call.
double MipFixTraceTime();
// The layouts of layer 0 of the image's first 14 mips, joined by ",".
std::string MipLayouts(const Image& image);

// ZARN_MIP_TRACE set to anything.
bool MipTrace();
// ZARN_EXPAND_TRACE beginning with '1'.
bool ExpandTrace();
// ZARN_FLASH_TRACE set to anything.
bool FlashTrace();

// A one-level request found as mip `mip`, slice `slice` of a parent.
void TraceMipFixParent(const Image& parent, vk::Format host_format, const Image& child, s32 mip,
                       s32 slice);
// Mips a lookup hands out while their layout is still Undefined.
void TraceUndefinedMips(const Image& image, s32 view_mip, u32 request_levels, u32 binding);
// The result of a lookup of a watched address.
void TraceLookup(const ImageInfo& request, u32 binding, const ImageInfo& result, s32 view_mip);
// A request that is no mip of the candidate below it (or, left, a candidate
// above it that is no mip of the request).
void TraceMipInside(const ImageInfo& inner, const ImageInfo& outer, bool left);
// A candidate bound as a target dropped without its contents.
void TraceMipFixDropped(const Image& candidate, s32 mip);
void TraceExpand(u32 line, const Image& candidate, const ImageInfo& grown, bool refreshed,
                 bool copied);
void TraceRecreate(const Image& candidate, const ImageInfo& recreated, bool refreshed, bool copied,
                   bool found, u32 mask, bool kept);
void TraceFree(const Image& image, u32 line, u64 current_tick);
// A GPU-written image whose first mip changed in guest memory.
void TraceFlash(const Image& image);

} // namespace VideoCore
