// Descriptors and target registers built field by field, so that a test
// states the fields it means and nothing else.
#pragma once

#include "amdgpu/color_buffer.h"
#include "amdgpu/regs_depth.h"
#include "amdgpu/resource.h"

namespace TestDescriptors {

// Overwrites count bits of word starting at bit first and keeps the rest, so setters that share a
// dword can run in any order. Bits of value that do not fit are dropped silently. Shifting a u32
// by 32 is undefined, hence the separate case for a full word. With first 20, count 6 and value 10
// the mask is 0x03F00000 and the bits set are 0x00A00000.
constexpr void Put(u32& word, u32 first, u32 count, u32 value) {
    const u32 mask = (count >= 32 ? ~0u : (1u << count) - 1u) << first;
    word = (word & ~mask) | ((value << first) & mask);
}

struct TSharp {
    AmdGpu::Image image{};

    // The address is kept in 256-byte units across 38 bits, so its low eight bits are lost. The
    // upper six share dword 1 with the LOD and format fields, which is why they go through Put.
    TSharp& Address(u64 address) {
        image.raw[0] = static_cast<u32>(address >> 8);
        Put(image.raw[1], 0, 6, static_cast<u32>(address >> 40));
        return *this;
    }
    TSharp& Format(AmdGpu::DataFormat data, AmdGpu::NumberFormat number) {
        Put(image.raw[1], 20, 6, static_cast<u32>(data));
        Put(image.raw[1], 26, 4, static_cast<u32>(number));
        return *this;
    }
    // Sizes are stored less one, so 100 is written as 99 and a size of 0 wraps to the largest
    // value. A pitch of 0 stands for the width.
    TSharp& Extent(u32 width, u32 height, u32 depth = 1, u32 pitch = 0) {
        Put(image.raw[2], 0, 14, width - 1);
        Put(image.raw[2], 14, 14, height - 1);
        Put(image.raw[4], 0, 13, depth - 1);
        Put(image.raw[4], 13, 14, (pitch == 0 ? width : pitch) - 1);
        return *this;
    }
    TSharp& Swizzle(u32 x, u32 y, u32 z, u32 w) {
        Put(image.raw[3], 0, 3, x);
        Put(image.raw[3], 3, 3, y);
        Put(image.raw[3], 6, 3, z);
        Put(image.raw[3], 9, 3, w);
        return *this;
    }
    TSharp& Levels(u32 base, u32 last) {
        Put(image.raw[3], 12, 4, base);
        Put(image.raw[3], 16, 4, last);
        return *this;
    }
    TSharp& Tiling(u32 index) {
        Put(image.raw[3], 20, 5, index);
        return *this;
    }
    TSharp& Pow2(bool on = true) {
        Put(image.raw[3], 25, 1, on);
        return *this;
    }
    TSharp& Type(AmdGpu::ImageType type) {
        Put(image.raw[3], 28, 4, static_cast<u32>(type));
        return *this;
    }
    TSharp& Layers(u32 base, u32 last) {
        Put(image.raw[5], 0, 13, base);
        Put(image.raw[5], 13, 13, last);
        return *this;
    }
    TSharp& AltTile(bool on = true) {
        Put(image.raw[6], 24, 1, on);
        return *this;
    }
    TSharp& MinLod(u32 lod) {
        Put(image.raw[1], 8, 12, lod);
        return *this;
    }
    operator AmdGpu::Image() const { return image; }
};

// A 2D RGBA8 texture of the given extent, identity swizzle, linear.
inline TSharp Texture2D(u32 width, u32 height) {
    // The setters return a reference to this temporary; returning by value copies it before it
    // dies.
    return TSharp{}
        .Address(0x10'0000'0000)
        .Format(AmdGpu::DataFormat::Format8_8_8_8, AmdGpu::NumberFormat::Unorm)
        .Extent(width, height)
        .Swizzle(4, 5, 6, 7)
        .Levels(0, 0)
        .Tiling(8)
        .Type(AmdGpu::ImageType::Color2D);
}

struct CbRegs {
    AmdGpu::ColorBuffer cb{};

    CbRegs& Address(u64 address) {
        cb.base_address = static_cast<u32>(address >> 8);
        return *this;
    }
    // Counted in units of 8 pixels less one: 1280 becomes 159. A pitch below 8 would wrap.
    CbRegs& Pitch(u32 pitch) {
        cb.pitch = pitch / 8 - 1;
        return *this;
    }
    CbRegs& SlicePixels(u32 pixels) {
        cb.slice = pixels / 64 - 1;
        return *this;
    }
    CbRegs& Slices(u32 start, u32 max) {
        Put(cb.view, 0, 11, start);
        Put(cb.view, 13, 11, max);
        return *this;
    }
    CbRegs& Format(u32 data, u32 number_type, u32 comp_swap = 0) {
        Put(cb.info, 2, 5, data);
        Put(cb.info, 8, 3, number_type);
        Put(cb.info, 11, 2, comp_swap);
        return *this;
    }
    CbRegs& LinearGeneral(bool on = true) {
        Put(cb.info, 7, 1, on);
        return *this;
    }
    CbRegs& TileMode(u32 index) {
        Put(cb.attrib, 0, 5, index);
        return *this;
    }
    // Takes the exponent, not the count: 2 means four fragments.
    CbRegs& Fragments(u32 log2) {
        Put(cb.attrib, 15, 2, log2);
        return *this;
    }
    operator AmdGpu::ColorBuffer() const { return cb; }
};

} // namespace TestDescriptors
