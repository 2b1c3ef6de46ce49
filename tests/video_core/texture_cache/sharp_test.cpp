/*
 * Checks how buffer, image and sampler resources turn into raw hardware descriptors through
 * GetSharp. A test writes dwords into the fixture's user data, builds a resource that names an
 * index into them, and compares the resolved dwords or decoded fields. The cases run from plain
 * reads through patches to input that must be refused, which yields a null descriptor. The last
 * test covers which source wins when several could supply the words. Tests edit one fixture step
 * by step, so a later check often depends on dwords left by an earlier one.
 */
#include <gtest/gtest.h>

#include <vector>

#include "shader_recompiler/info.h"
#include "shader_recompiler/resource.h"

namespace {

using Shader::SharpPatch;
using Shader::SourceKind;

struct Fixture {
    // Holds a raw pointer into user_data, so the vector must not be resized, and a copy of the
    // fixture would still point at the first one's words.
    Shader::Info info;
    std::vector<u32> user_data = std::vector<u32>(16, 0);

    Fixture() {
        info.user_data = user_data.data();
        info.user_data_dwords = static_cast<u32>(user_data.size());
    }
};

// The first index alone matters for a plain source: index 4 reads dwords 4 to 7 in a row. The
// other three count when the source is mixed.
Shader::BufferResource BufferAt(u16 index, SharpPatch patch = SharpPatch::None) {
    Shader::BufferResource r{};
    r.ud_indices = {index, 0, 0, 0};
    r.sharp_patch = patch;
    return r;
}

TEST(BufferSharp, SourcesPatchesAndValidity) {
    Fixture f;
    f.user_data[4] = 0xFFFF'FF00;
    f.user_data[5] = 0x00FF'00FF | (16u << 16);
    f.user_data[6] = 100;
    f.user_data[7] = 0;
    EXPECT_EQ(BufferAt(4).GetSharp(f.info).raw,
              (std::array<u32, 4>{0xFFFF'FF00, f.user_data[5], 100, 0}));

    // The bias carries past bit 39 of the base, but never into dword 1's
    // upper bits.
    f.info.pgm_base = 0x200;
    // 0xFFFF'FF00 + 0x200 is 0x1'0000'0100: the low dword becomes 0x100 and the carry turns the
    // 0xFF in dword 1's low byte into 0x00. The carry out of that byte is dropped, so the stride
    // above it stays intact.
    const AmdGpu::Buffer biased = BufferAt(4, SharpPatch::InlineCbuf).GetSharp(f.info);
    EXPECT_EQ(biased.raw[0], 0x0000'0100u);
    EXPECT_EQ(biased.raw[1], f.user_data[5] & 0xFFFF'FF00u);

    Shader::BufferResource stride = BufferAt(4, SharpPatch::StridePatch);
    // The patch is ORed into dword 1, so the address and stride bits already there survive.
    stride.stride_patch = 0x4000'0000;
    EXPECT_EQ(stride.GetSharp(f.info).raw[1], f.user_data[5] | 0x4000'0000u);

    Shader::BufferResource records = BufferAt(4, SharpPatch::ClearStrideAndPatchRecords);
    records.records_shift = 4;
    // The record count is shifted left as the stride goes to zero: 100 << 4 is 1600.
    const AmdGpu::Buffer patched = records.GetSharp(f.info);
    EXPECT_EQ(patched.Stride(), 0u);
    EXPECT_EQ(patched.NumRecords(), 1600u);

    // The top two bits of dword 3 hold the type, and a non-zero type is not a buffer, so the whole
    // descriptor becomes null.
    f.user_data[7] = 1u << 30;
    EXPECT_EQ(BufferAt(4).GetSharp(f.info), AmdGpu::Buffer::Null());
    Shader::BufferResource null = BufferAt(4);
    null.source_kind = SourceKind::Null;
    EXPECT_EQ(null.GetSharp(f.info), AmdGpu::Buffer::Null());
    EXPECT_EQ(AmdGpu::Buffer::Null().raw, (std::array<u32, 4>{1, 0, 0, 0}));

    // Dword by dword: 0 and 2 from user data, 1 and 3 inline.
    Shader::BufferResource mixed{};
    mixed.source_kind = SourceKind::Mixed;
    // Bit i of the mask picks the source of dword i. Dword 0 takes user data 6, which is 100, and
    // dword 2 takes user data 4; the indices at the clear bits are ignored.
    mixed.ud_mask = 0b0101;
    mixed.ud_indices = {6, 0, 4, 0};
    mixed.inline_dwords = {9, 8, 7, 6 & 3};
    EXPECT_EQ(mixed.GetSharp(f.info).raw, (std::array<u32, 4>{100, 8, 0xFFFF'FF00, 2}));
}

TEST(BufferSharp, IndicesPastTheUserDataGiveTheNullBuffer) {
    Fixture f;
    // With 0x1234 everywhere the type bits are zero and any four dwords in range would make a
    // valid buffer, so a null result here has to come from the bounds check.
    std::fill(f.user_data.begin(), f.user_data.end(), 0x1234);
    EXPECT_EQ(BufferAt(13).GetSharp(f.info), AmdGpu::Buffer::Null()) << "13 + 4 > 16";
    // 0xFFFF + 4 would wrap to 3 in 16 bits and seem to fit, so the sum has to be made in a wider
    // type.
    EXPECT_EQ(BufferAt(0xFFFF).GetSharp(f.info), AmdGpu::Buffer::Null());
    Shader::BufferResource mixed{};
    mixed.source_kind = SourceKind::Mixed;
    // Dword 3 alone comes from user data, at index 16, one past the end. One dword out of range is
    // enough to make the whole buffer null.
    mixed.ud_mask = 0b1000;
    mixed.ud_indices = {0, 0, 0, 16};
    EXPECT_EQ(mixed.GetSharp(f.info), AmdGpu::Buffer::Null());
    // The dword count still says 16, so the missing pointer has to be noticed by itself.
    f.info.user_data = nullptr;
    EXPECT_EQ(BufferAt(0).GetSharp(f.info), AmdGpu::Buffer::Null());
}

Shader::ImageResource ImageAt(u16 index) {
    Shader::ImageResource r{};
    r.ud_indices[0] = index;
    return r;
}

TEST(ImageSharp, NullShortAndCubeForms) {
    Fixture f;
    // A 2D RGBA8 T# 100 x 50 at user data 2.
    const std::array<u32, 8> sharp{
        0x1000, 10u << 20, 99u | (49u << 14), 0x90D00FAC | 0, 99u << 13, 0, 0, 0};
    // Sharp dword n lands in user data n + 2, so below user_data[3] is dword 1, [5] is dword 3,
    // [6] is dword 4 and [7] is dword 5. Sizes are stored less one: 99 and 49 for 100 x 50.
    std::copy(sharp.begin(), sharp.end(), f.user_data.begin() + 2);
    EXPECT_EQ(ImageAt(2).GetSharp(f.info).raw, sharp);

    f.user_data[5] &= 0x0FFF'FFFF; // type 0: not an image
    EXPECT_EQ(ImageAt(2).GetSharp(f.info), AmdGpu::Image::Null());
    EXPECT_EQ(AmdGpu::Image::Null().raw[3], 0x90D00FACu);
    f.user_data[5] = sharp[3];

    Shader::ImageResource depth = ImageAt(2);
    // The same eight dwords that resolve as a colour image are refused for a depth one, and the
    // null returned is the depth form, with data format 4 and number format 7 in dword 1.
    depth.is_depth = true;
    EXPECT_EQ(depth.GetSharp(f.info), AmdGpu::Image::NullDepth());
    EXPECT_EQ(AmdGpu::Image::NullDepth().raw[1], 0x1C400000u);

    Shader::ImageResource short_sharp = ImageAt(2);
    short_sharp.is_short = true;
    // Dword 5 lies past the four dwords a short sharp supplies. The junk must not show up in the
    // result, whose upper half is filled in instead, with the pitch taken from the width.
    f.user_data[7] = 0xDEAD;
    const AmdGpu::Image shortened = short_sharp.GetSharp(f.info);
    EXPECT_EQ(shortened.Pitch(), shortened.Width());
    EXPECT_EQ(shortened.raw[5], 0u);
    EXPECT_EQ(shortened.raw[7], 0u);

    Shader::ImageResource cube = ImageAt(2);
    cube.sharp_patch = SharpPatch::CubeTo2DArray;
    f.user_data[5] = (sharp[3] & 0x0FFF'FFFF) | (11u << 28);
    // The field holds the last cube's index. Two cubes have 12 faces, so the last layer of the 2D
    // array is (1 + 1) * 6 - 1 = 11.
    f.user_data[6] = 1; // two cubes
    const AmdGpu::Image array = cube.GetSharp(f.info);
    EXPECT_EQ(array.GetType(), AmdGpu::ImageType::Color2DArray);
    EXPECT_EQ(array.raw[4] & 0x1FFF, 11u);

    // Guest values without a meaning: tile mode 28, unnamed data format 23
    // and number format 8, swizzle selectors 2 and 3.
    f.user_data[5] = (array.raw[3] & ~(31u << 20)) | (28u << 20);
    f.user_data[6] = array.raw[4];
    cube.sharp_patch = SharpPatch::None;
    EXPECT_EQ(cube.GetSharp(f.info), AmdGpu::Image::Null()) << "tile mode 28";
    f.user_data[5] = array.raw[3];
    // The control: with the tile mode restored the sharp is accepted again.
    EXPECT_TRUE(cube.GetSharp(f.info).IsImage());
    f.user_data[3] = (sharp[1] & ~(63u << 20)) | (23u << 20);
    EXPECT_EQ(cube.GetSharp(f.info), AmdGpu::Image::Null()) << "data format 23";
    f.user_data[3] = (sharp[1] & ~(15u << 26)) | (8u << 26);
    EXPECT_EQ(cube.GetSharp(f.info), AmdGpu::Image::Null()) << "number format 8";
    f.user_data[3] = sharp[1];
    f.user_data[5] = (array.raw[3] & ~7u) | 2u;
    EXPECT_EQ(cube.GetSharp(f.info), AmdGpu::Image::Null()) << "selector 2";
    f.user_data[5] = (array.raw[3] & ~(7u << 9)) | (3u << 9);
    EXPECT_EQ(cube.GetSharp(f.info), AmdGpu::Image::Null()) << "selector 3 in w";
    f.user_data[5] = array.raw[3];

    EXPECT_EQ(ImageAt(9).GetSharp(f.info), AmdGpu::Image::Null()) << "9 + 8 > 16";
    // The first dword is in range but the eighth is not, and an index out of range also gives the
    // depth form of null.
    depth.ud_indices[0] = 15;
    EXPECT_EQ(depth.GetSharp(f.info), AmdGpu::Image::NullDepth());
}

TEST(SamplerSharp, Patches) {
    Fixture f;
    // Clamp x, y and z are 2, 1 and 6 in three bits each, followed by an anisotropy ratio of 4 at
    // bit 9 and a threshold of 5 at bit 16.
    f.user_data[0] = 0x2u | (0x1u << 3) | (0x6u << 6) | (4u << 9) | (5u << 16);
    f.user_data[8] = 0;
    Shader::SamplerResource sampler{};
    EXPECT_EQ(sampler.GetSharp(f.info).raw[0], f.user_data[0]);
    sampler.sharp_patch = SharpPatch::ForceClampToWrap;
    EXPECT_EQ(sampler.GetSharp(f.info).raw[0] & 0x1FF, 0u);
    sampler.sharp_patch = SharpPatch::ForceClampToLastTexel;
    const AmdGpu::Sampler clamped = sampler.GetSharp(f.info);
    // Clamp y moves from 1 to 2, while z goes from 6 to 0 and does not follow the other two.
    EXPECT_EQ(clamped.ClampX(), 2u);
    EXPECT_EQ(clamped.ClampY(), 2u);
    EXPECT_EQ(clamped.ClampZ(), 0u);
    sampler.sharp_patch = SharpPatch::ClearAnisoRatioAndThreshold;
    EXPECT_EQ(sampler.GetSharp(f.info).MaxAnisoRatio(), 0u);
    EXPECT_EQ(sampler.GetSharp(f.info).AnisoThreshold(), 0u);
    sampler.sharp_patch = SharpPatch::DisableAnisoLod0;
    // The patch looks at another user data dword to decide: with dword 8 zero the ratio is
    // cleared, and with bit 12 set it keeps its 4.
    sampler.aniso_index = 8;
    EXPECT_EQ(sampler.GetSharp(f.info).MaxAnisoRatio(), 0u);
    f.user_data[8] = 1u << 12;
    EXPECT_EQ(sampler.GetSharp(f.info).MaxAnisoRatio(), 4u);
    // An index out of range drops the whole sampler, not just the patch.
    sampler.aniso_index = 400;
    EXPECT_EQ(sampler.GetSharp(f.info), AmdGpu::Sampler{});
    sampler.source_kind = SourceKind::Null;
    EXPECT_EQ(sampler.GetSharp(f.info), AmdGpu::Sampler{});
}

TEST(SharpSources, SnapshotsFlatBuffersAndOverrides) {
    Fixture f;
    f.user_data[0] = 1;
    f.info.flattened_ud_buf.assign(20, 2);
    std::vector<u32> snapshot(20, 3);
    std::vector<u32> override_data(20, 4);
    // Index 16 is just past the 16 registers, so only the 20-word sources can supply it: 16 + 4
    // fits exactly. Each source is filled with its own number, which tells in raw[0] who answered.
    const Shader::BufferResource buffer = BufferAt(16);

    EXPECT_EQ(buffer.GetSharp(f.info).raw[0], 2u) << "the flat buffer over the registers";
    f.info.flat_override = override_data.data();
    f.info.flat_override_dwords = 20;
    EXPECT_EQ(buffer.GetSharp(f.info).raw[0], 4u) << "the override over the flat buffer";

    Shader::Info other;
    // Entries are matched by the Info they belong to. The first one is another's and has no data,
    // so the lookup must pass over it.
    Shader::Info::ud_snapshots[0] = {&other, nullptr, 0, nullptr, 0, 0};
    Shader::Info::ud_snapshots[1] = {&f.info, snapshot.data(), 0, nullptr, 20, 0};
    Shader::Info::num_ud_snapshots = 2;
    EXPECT_EQ(buffer.GetSharp(f.info).raw[0], 3u) << "this thread's snapshot over everything";
    // Once a snapshot matches, a read it cannot satisfy gives null and does not fall back to the
    // override or the flat buffer, though both hold 20 words.
    Shader::Info::ud_snapshots[1].user_data_dwords = 18;
    EXPECT_EQ(buffer.GetSharp(f.info), AmdGpu::Buffer::Null()) << "16 + 4 > 18";
    std::vector<u32> snapshot_flat(20, 5);
    Shader::Info::ud_snapshots[1].flat = snapshot_flat.data();
    Shader::Info::ud_snapshots[1].flat_dwords = 20;
    EXPECT_EQ(buffer.GetSharp(f.info).raw[0], 5u) << "the snapshot's flat words past its user data";
    // The table is static and outlives this test, while its entries point at locals, so it must be
    // emptied before they go.
    Shader::Info::num_ud_snapshots = 0;
}

} // namespace
