// Random guest dwords through every reader of descriptors and target
// registers. Built with the address sanitizer: nothing may read outside a
// table or buffer, and nothing may end the process.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/libraries/videoout/buffer.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/resource.h"
#include "amdgpu/color_buffer.h"
#include "amdgpu/regs_depth.h"
#include "amdgpu/resource.h"
#include "video_core/vulkan/liverpool_to_vk.h"
#include "video_core/texture_cache/image_info.h"
#include "video_core/texture_cache/image_view.h"
#include "video_core/texture_cache/tile.h"

namespace {

// Iteration count for four of the five tests; the tiling test sets its own, smaller one.
constexpr int Rounds = 20000;

// Source of the random guest dwords. The tests seed it with 1 to 5, and the sequence of
// std::mt19937 is fixed by the standard, so a failing round comes back on the next run. Adding or
// removing a draw shifts the values drawn after it.
struct Dwords {
    std::mt19937 rng;

    // One draw picks the case and, unless that case is zero, a second gives the bits: a quarter of
    // the dwords are zero, a quarter have their top four bits clear, and half keep 32 random bits.
    u32 Next() {
        // Mostly small fields: all-random dwords rarely hit the valid paths.
        switch (rng() % 4) {
        case 0:
            return 0;
        case 1:
            return rng() & 0x0FFF'FFFF;
        default:
            return static_cast<u32>(rng());
        }
    }
    template <std::size_t N> std::array<u32, N> Fill() {
        std::array<u32, N> dwords{};
        for (u32& dword : dwords) {
            dword = Next();
        }
        return dwords;
    }
};

// Randomizes four flags and leaves the other fields at their defaults. SharpsReadOnlyTheUserData
// sets the source fields on top of this.
Shader::ImageResource RandomImageResource(Dwords& d) {
    Shader::ImageResource r{};
    r.is_depth = d.rng() & 1;
    r.is_array = d.rng() & 1;
    r.is_written = d.rng() & 1;
    r.is_short = d.rng() & 1;
    return r;
}

// The calls with discarded results are part of the test: they have to return for whatever field
// values were drawn, valid or not.
TEST(GuestValues, ImageDescriptors) {
    Dwords d{std::mt19937{1}};
    u64 usable = 0;
    for (int i = 0; i < Rounds; ++i) {
        AmdGpu::Image image{d.Fill<8>()};
        // Half the time a valid image type, so the layouts are reached.
        if (d.rng() & 1) {
            image.raw[3] |= 1u << 31;
        }
        const AmdGpu::CompMapping mapping = image.DstSelect();
        const auto applied = mapping.Apply({1.0f, 2.0f, 3.0f, 4.0f});
        // The largest input is 4, so a bigger first component cannot have come from the four
        // values passed in.
        EXPECT_LE(applied[0], 4.0f);
        (void)Vulkan::LiverpoolToVK::ComponentMapping(mapping);
        (void)image.GetBankSwizzle();
        (void)AmdGpu::NameOf(image.RawDataFormat());
        (void)AmdGpu::NameOf(image.RawNumberFormat());
        (void)AmdGpu::NameOf(image.GetTileMode());
        const Shader::ImageResource desc = RandomImageResource(d);
        const VideoCore::ImageInfo info{image, desc};
        const VideoCore::ImageViewInfo view{image, desc};
        // An inert info has no guest layout, so the rules below apply to the others.
        if (!info.IsInert()) {
            ++usable;
            EXPECT_GE(info.resources.levels, 1u);
            EXPECT_LE(info.resources.levels, 16u);
            u64 end = 0;
            for (u32 mip = 0; mip < info.resources.levels; ++mip) {
                // Overwritten rather than summed, so after the loop it holds the end of the last
                // mip, which must be the end of the whole image. The sum is made in 64 bits so
                // that a large offset plus size cannot wrap and match by accident.
                end = u64{info.mips_layout[mip].offset} + info.mips_layout[mip].size;
            }
            EXPECT_EQ(end, info.guest_size);
        }
        (void)view;
    }
    // Without this floor the layout checks could pass by being skipped in nearly all rounds.
    EXPECT_GT(usable, 100u) << "the fuzzing reaches real layouts";
}

TEST(GuestValues, TargetRegistersAndDisplayBuffers) {
    Dwords d{std::mt19937{2}};
    for (int i = 0; i < Rounds; ++i) {
        // The copy below takes sizeof(cb) bytes out of these 13 dwords, so the register struct
        // must stay within 52 bytes; the 8 dwords for the depth registers give 32 bytes in the
        // same way.
        const auto cb_dwords = d.Fill<13>();
        AmdGpu::ColorBuffer cb{};
        std::memcpy(&cb, cb_dwords.data(), sizeof(cb));
        const AmdGpu::CbDbExtent extent{d.rng() & 1 ? d.Next() : 0};
        (void)cb.Swizzle();
        const VideoCore::ImageInfo target{cb, extent};
        const VideoCore::ImageViewInfo target_view{cb};
        // Random first and last slices are often reversed, and the view must still cover at least
        // one layer.
        EXPECT_GE(target_view.range.extent.layers, 1u);

        const auto db_dwords = d.Fill<8>();
        AmdGpu::DepthBuffer db{};
        std::memcpy(&db, db_dwords.data(), sizeof(db));
        // Reaches 69999, so some counts do not fit in 16 bits.
        const u32 slices = d.rng() % 70000;
        const VideoCore::ImageInfo depth{db, slices, d.Next(), extent, (d.rng() & 1) != 0};
        const VideoCore::ImageViewInfo depth_view{db, AmdGpu::DepthView{d.Next()},
                                                  AmdGpu::DepthControl{d.Next()}};
        EXPECT_GE(depth_view.range.extent.layers, 1u);

        Libraries::VideoOut::BufferAttributeGroup group{};
        group.attrib.pixel_format = static_cast<Libraries::VideoOut::PixelFormat>(d.Next());
        group.attrib.tiling_mode = d.rng() % 4;
        // At least a quarter of the widths and heights are zero, because Next returns zero that
        // often.
        group.attrib.width = d.Next() & 0xFFFF;
        group.attrib.height = d.Next() & 0xFFFF;
        const VideoCore::ImageInfo display{group, d.Next()};
        (void)display;
    }
}

TEST(GuestValues, SamplerFields) {
    Dwords d{std::mt19937{3}};
    namespace L = Vulkan::LiverpoolToVK;
    for (int i = 0; i < Rounds; ++i) {
        const AmdGpu::Sampler sampler{d.Fill<4>()};
        // The one value checked here. The conversions below have to return for field values that
        // name no mode as well.
        EXPECT_LE(sampler.MaxAniso(), 16.0f);
        (void)L::ClampMode(sampler.ClampX());
        (void)L::Filter(sampler.XyMagFilter());
        (void)L::MipFilter(sampler.MipFilter());
        (void)L::BorderColor(sampler.BorderColorType());
        (void)L::DepthCompare(sampler.DepthCompareFunc());
        (void)L::FilterMode(d.rng() % 8);
        (void)L::DepthFormat(d.rng() % 8, d.rng() % 4);
        (void)L::SurfaceFormat(AmdGpu::DataFormat{d.Next()}, AmdGpu::NumberFormat{d.Next()});
    }
}

// Resource records pointing anywhere, over user data of every size: the
// sharps come from inside the user data or are null.
TEST(GuestValues, SharpsReadOnlyTheUserData) {
    Dwords d{std::mt19937{4}};
    for (int i = 0; i < Rounds; ++i) {
        // Heap storage of exactly its size, so that a read past it is seen.
        std::vector<u32> user_data(d.rng() % 24);
        // The size is 0 to 23 dwords, so empty user data is covered too.
        for (u32& dword : user_data) {
            dword = d.Next();
        }
        Shader::Info info;
        // data() of an empty vector need not be null, so null is set explicitly to go with the
        // count of zero.
        info.user_data = user_data.empty() ? nullptr : user_data.data();
        info.user_data_dwords = static_cast<u32>(user_data.size());
        if (d.rng() % 3 == 0) {
            info.flattened_ud_buf = user_data;
        }
        const auto pick_index = [&] {
            // A third of the indices are arbitrary 16-bit values. The others are 0 to 27, which
            // lie inside the user data or just past its end, as the largest has 23 dwords.
            return static_cast<u16>(d.rng() % 3 == 0 ? d.rng() : d.rng() % 28);
        };
        Shader::BufferResource buffer{};
        buffer.source_kind = static_cast<Shader::SourceKind>(d.rng() % 4);
        buffer.ud_mask = static_cast<u8>(d.rng());
        buffer.sharp_patch = static_cast<Shader::SharpPatch>(d.rng() % 9);
        // One draw in five is 32 to 39, a count by which shifting a 32-bit value is undefined in
        // C++.
        buffer.records_shift = static_cast<u8>(d.rng() % 40);
        for (u16& index : buffer.ud_indices) {
            index = pick_index();
        }
        (void)buffer.GetSharp(info);

        Shader::ImageResource image = RandomImageResource(d);
        image.source_kind = static_cast<Shader::SourceKind>(d.rng() % 4);
        image.ud_mask = static_cast<u8>(d.rng());
        image.sharp_patch = static_cast<Shader::SharpPatch>(d.rng() % 9);
        for (u16& index : image.ud_indices) {
            index = pick_index();
        }
        const AmdGpu::Image sharp = image.GetSharp(info);
        // Whatever the indices pointed at, the result must pass as an image; the CubeTo2DArray
        // patch is the one case excused from this.
        EXPECT_TRUE(sharp.IsImage() || image.sharp_patch == Shader::SharpPatch::CubeTo2DArray);

        Shader::SamplerResource sampler{};
        sampler.source_kind = static_cast<Shader::SourceKind>(d.rng() % 4);
        sampler.ud_mask = static_cast<u8>(d.rng());
        sampler.sharp_patch = static_cast<Shader::SharpPatch>(d.rng() % 9);
        // Drawn separately from ud_indices, so it can be out of range while those are valid.
        sampler.aniso_index = pick_index();
        for (u16& index : sampler.ud_indices) {
            index = pick_index();
        }
        (void)sampler.GetSharp(info);
    }
}

// The reference tiler under parameter blocks a guest surface could make:
// it moves nothing outside either buffer.
TEST(GuestValues, TilingStaysInItsBuffers) {
    Dwords d{std::mt19937{5}};
    // Includes 96 bits, the one element size here that is not a power of two.
    constexpr std::array<u32, 6> sizes{8, 16, 32, 64, 96, 128};
    for (int i = 0; i < 2000; ++i) {
        u32 mode = d.rng() % 27;
        const u32 bpp = sizes[d.rng() % sizes.size()];
        const u32 samples = 1u << (d.rng() % 4);
        const auto params =
            VideoCore::MakeTilingParams(AmdGpu::TileMode{mode}, bpp, samples, false);
        VideoCore::TilingInfo block{};
        // Up to 19 levels, more than the 16 that an image layout can have.
        block.num_mips = d.rng() % 20;
        block.bank_swizzle = d.Next();
        block.micro_tiled_mips = d.Next();
        // Sizes and offsets go up to 8191 and pitches and heights up to 299, while the buffers
        // below hold at most 4095 bytes, so many of these mips reach past the end.
        for (VideoCore::MipInfo& mip : block.mips) {
            mip = {d.Next() % 8192, static_cast<u16>(d.rng() % 300),
                   static_cast<u16>(d.rng() % 300), d.Next() % 8192};
        }
        // The two sizes are drawn independently, so either buffer can be the shorter one, or
        // empty.
        std::vector<u8> tiled(d.rng() % 4096);
        std::vector<u8> linear(d.rng() % 4096);
        // Both directions run on the same block with the buffers swapped, so each buffer is once
        // the source and once the destination.
        VideoCore::DetileElements(params, block, bpp, tiled, linear, 0, 2048);
        VideoCore::TileElements(params, block, bpp, linear, tiled, 0, 2048);
    }
}

} // namespace
