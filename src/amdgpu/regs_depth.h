// The depth target's registers, read in place, and the extent override that
// colour and depth targets share.
#pragma once

#include "common/types.h"

namespace AmdGpu {

struct DepthBuffer {
    enum class ZFormat : u32 { Invalid = 0, Z16 = 1, Z32Float = 3 };
    enum class StencilFormat : u32 { Invalid = 0, Stencil8 = 1 };

    u32 z_info;       // format 0-1, log2 samples 2-3, tile mode index 20-22, tile surface 29
    u32 stencil_info; // format bit 0
    u32 z_read_base;  // all bases >> 8
    u32 stencil_read_base;
    u32 z_write_base;
    u32 stencil_write_base;
    u32 depth_size;  // pitch_tile_max 0-10, height_tile_max 11-21
    u32 depth_slice; // slice_tile_max 0-21

    constexpr u32 ZFormatRaw() const { return z_info & 3; }
    constexpr ZFormat GetZFormat() const { return static_cast<ZFormat>(ZFormatRaw()); }
    constexpr u32 NumSamplesLog2() const { return (z_info >> 2) & 3; }
    constexpr u32 NumSamples() const { return 1u << NumSamplesLog2(); }
    constexpr u32 TileModeIndex() const { return (z_info >> 20) & 7; }
    constexpr bool TileSurfaceEnable() const { return (z_info >> 29) & 1; }
    constexpr StencilFormat GetStencilFormat() const {
        return static_cast<StencilFormat>(stencil_info & 1);
    }
    constexpr u32 PitchTileMax() const { return depth_size & 0x7FF; }
    constexpr u32 HeightTileMax() const { return (depth_size >> 11) & 0x7FF; }
    constexpr u32 SliceTileMax() const { return depth_slice & 0x3FFFFF; }
    constexpr u64 DepthAddress(bool write) const {
        return u64(write ? z_write_base : z_read_base) << 8;
    }
    constexpr u64 StencilAddress(bool write) const {
        return u64(write ? stencil_write_base : stencil_read_base) << 8;
    }
};

struct DepthView {
    u32 raw;

    constexpr u32 SliceStart() const { return raw & 0x7FF; }
    constexpr u32 SliceMax() const { return (raw >> 13) & 0x7FF; }
};

struct DepthControl {
    u32 raw;

    constexpr bool DepthWriteEnable() const { return (raw >> 2) & 1; }
};

// Width in the low 16 bits, height in the high 16 bits; 0 means the extent
// comes from the registers.
struct CbDbExtent {
    u32 raw = 0;

    constexpr bool Valid() const { return raw != 0; }
    constexpr u32 Width() const { return raw & 0xFFFF; }
    constexpr u32 Height() const { return raw >> 16; }
};

} // namespace AmdGpu
