// Object motion end to end: a G-buffer pass of five colour targets and
// depth whose vertex shader reads a 96-byte matrix block goes through the
// real command processor and rasterizer, frame after frame, with the
// translation in the block changing; attachment 7 and the camera-motion
// pass that takes it are read back.
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../../draw/rasterizer/stream_fixture.h"
#include "video_core/diagnostics/display_registry.h"

namespace RasterizerTest {
namespace {

// Guest addresses, all relative to Base; the fixture subtracts Base again to reach the bytes
// behind them. GBuffer to DepthAddress leaves 0xA0000 bytes, 0x20000 for each of the five targets,
// which must not grow into the depth.
constexpr u64 VsMoving = Base + 0x5000;
constexpr u64 FetchAddress = Base + 0x6000;
constexpr u64 PsGBuffer = Base + 0x7000;
constexpr u64 Positions = Base + 0x8000;
constexpr u64 MatrixBlock = Base + 0x9000;
constexpr u64 TableAddress = Base + 0xA000;
constexpr u64 IndexAddress = Base + 0xB000;
constexpr u64 GBuffer = Base + 0x120000;
constexpr u64 DepthAddress = Base + 0x1C0000;
constexpr u64 MappingEnd = Base + 4 * MiB;
constexpr u32 Texels = Size * Size;

// One texel of attachment 7 as it is copied out: four floats, 16 bytes. ReadBack copies raw bytes
// into these, so the order and size must match the image.
struct Texel {
    float x, y, validity, depth;
};

// Each frame of a test is DisplayDraw, then GBufferDraw, then Run, which plays the recorded
// stream. ReadBack follows Run and fills `object` and `motion` for the checks.
struct ObjectMotionFrames : StreamFixture {
    void SetUp() override {
        WriteShader(VsMoving, Gcn("vs_moving"), 0x7520);
        WriteShader(PsGBuffer, Gcn("ps_gbuffer"), 0x7521);
        const std::vector<u32> fetch = Gcn("fetch");
        std::memcpy(guest.Bytes(FetchAddress - Base), fetch.data(), fetch.size() * 4);
        // A right triangle with corners (-0.5, -0.5), (0.5, -0.5) and (0.5, 0.5), each with z 0
        // and w 1. The texels the tests sample are chosen to lie inside it after the translation.
        const std::array<f32, 12> corners{-0.5f, -0.5f, 0.0f, 1.0f, 0.5f, -0.5f,
                                          0.0f,  1.0f,  0.5f, 0.5f, 0.0f, 1.0f};
        std::memcpy(guest.Bytes(Positions - Base), corners.data(), sizeof(corners));
        // The position and attribute V#s of the fetch subroutine's table.
        const u32 float4 = (4 | 5 << 3 | 6 << 6 | 7 << 9) | 7u << 12 | 14u << 15;
        // Three records with a stride of 16 bytes, one per corner.
        const std::array<u32, 4> sharp{static_cast<u32>(Positions),
                                       static_cast<u32>(Positions >> 32) | 16u << 16, 3, float4};
        // Entries 1 and 2 of the table get the same V#, so the attribute is a copy of the
        // position.
        std::memcpy(guest.Bytes(TableAddress - Base + 16), sharp.data(), 16);
        std::memcpy(guest.Bytes(TableAddress - Base + 32), sharp.data(), 16);
        StreamFixture::SetUp();
        // Makes TargetAddress count as a display buffer, which is what lets DisplayDraw's draw
        // start a frame.
        Vulkan::FrameCapture::AddDisplayBuffer(TargetAddress);
    }

    // The frame's first draw: into the display buffer, which starts it.
    void DisplayDraw() {
        DrawState();
        // The G-buffer draw turns depth on, so the display draw sets both depth registers back to
        // zero for itself.
        Ctx(0xA010, 0); // no depth
        Ctx(0xA200, 0);
        DrawAuto(3);
    }

    // The G-buffer draw with the block's translation (x, y) this frame.
    void GBufferDraw(f32 x, f32 y, bool indexed = false, u64 indices = 0, u32 count = 3) {
        // The block goes into guest memory at once, while the draw is only appended to the stream
        // and reads it when Run plays it. Two draws recorded in one frame therefore both see the
        // last translation written.
        std::array<f32, 24> block{};
        block[0] = x;
        block[1] = y;
        std::memcpy(guest.Bytes(MatrixBlock - Base), block.data(), sizeof(block));
        DrawState(PsGBuffer);
        for (u32 slot = 0; slot < 5; ++slot) {
            // The five targets lie one after another, TargetBytes apart.
            ColorTarget(slot, GBuffer + slot * TargetBytes);
        }
        // Four mask bits per target, so five targets take 20 bits; the export format below
        // likewise has one hex digit per target.
        Ctx(0xA08E, 0xFFFFF);       // CB_TARGET_MASK
        Ctx(0xA08F, 0xFFFFF);       // CB_SHADER_MASK
        Ctx(0xA1C5, 0x99999);       // SPI_SHADER_COL_FORMAT: 32_ABGR
        Ctx(0xA010, 3u | 5u << 20); // DB_Z_INFO: Z_32_FLOAT
        // Depth is read from and written to the same surface. The registers hold the address in
        // units of 256 bytes, so DepthAddress needs its low 8 bits clear.
        Ctx(0xA012, static_cast<u32>(DepthAddress >> 8));
        Ctx(0xA014, static_cast<u32>(DepthAddress >> 8));
        // Width and height are counted in 8-texel tiles, less one, and the slice below in whole
        // tiles, less one. A 64 x 64 surface gives 7, 7 and 63.
        Ctx(0xA016, (Size / 8 - 1) | (Size / 8 - 1) << 11);
        Ctx(0xA017, Size * Size / 64 - 1);
        Ctx(0xA200, 0x2 | 0x4 | 7u << 4); // Z enable, write, ALWAYS
        Sh(0x2C48, static_cast<u32>(VsMoving >> 8));
        Sh(0x2C49, static_cast<u32>(VsMoving >> 40));
        // All sixteen are needed: registers 0 to 3 hold the fetch and table addresses, and the
        // matrix block's V# takes the last four, 12 to 15.
        Sh(0x2C4B, 16u << 1); // SPI_SHADER_PGM_RSRC2_VS: sixteen user registers
        Sh(0x2C4C, static_cast<u32>(FetchAddress));
        Sh(0x2C4D, static_cast<u32>(FetchAddress >> 32));
        Sh(0x2C4E, static_cast<u32>(TableAddress));
        Sh(0x2C4F, static_cast<u32>(TableAddress >> 32));
        // The matrix block: 6 records of 16 bytes.
        Sh(0x2C4C + 12, static_cast<u32>(MatrixBlock));
        Sh(0x2C4C + 13, static_cast<u32>(MatrixBlock >> 32) | 16u << 16);
        Sh(0x2C4C + 14, 6);
        Sh(0x2C4C + 15, 0x24FAC);
        if (!indexed) {
            DrawAuto(count);
            return;
        }
        stream.insert(stream.end(), {Type3(0x2A, 0), 0}); // INDEX_TYPE: 16-bit
        // Kept as an offset because growing the vector may move its storage; the pointer is taken
        // only after the resize. The ten words added are the whole room the call is given.
        const std::size_t at = stream.size();
        stream.resize(at + 10);
        ASSERT_EQ(
            Libraries::GnmDriver::sceGnmDrawIndex(stream.data() + at, 10, count, indices, 0, 0), 0);
    }

    // Attachment 7 and the motion pass over it, after the frame; the motion
    // pass samples a depth equal to what the triangle wrote at `at`.
    void ReadBack(u32 at) {
        // Emptied first, so that when there is no written image the tests stop at their size
        // checks instead of reading an earlier frame's texels.
        object.clear();
        motion.clear();
        OnProcessor([&] {
            rasterizer->Finish();
            Vulkan::ObjectMotion& builder = rasterizer->GetObjectMotion();
            const vk::Image written = builder.WrittenImage(Size, Size);
            if (!written) return;
            // 16 bytes a texel for attachment 7's four floats, and 4 for the motion pass's pair of
            // half floats.
            VideoCore::Buffer objects{instance, 0, Texels * 16, VideoCore::MemoryType::HostCached};
            VideoCore::Buffer vectors{instance, 0, Texels * 4, VideoCore::MemoryType::HostCached};
            VideoCore::UniqueImage depth{instance.GetDevice(), instance.GetAllocator()};
            VideoCore::UniqueImage output{instance.GetDevice(), instance.GetAllocator()};
            const auto image_info = [](vk::Format format, vk::ImageUsageFlags usage) {
                return vk::ImageCreateInfo{{},
                                           vk::ImageType::e2D,
                                           format,
                                           {Size, Size, 1},
                                           1,
                                           1,
                                           vk::SampleCountFlagBits::e1,
                                           vk::ImageTiling::eOptimal,
                                           usage};
            };
            // A colour format stands in for depth because the image is filled with
            // clearColorImage, which does not take depth formats.
            depth.Create(
                image_info(vk::Format::eR32Sfloat, vk::ImageUsageFlagBits::eSampled |
                                                       vk::ImageUsageFlagBits::eTransferDst));
            output.Create(
                image_info(vk::Format::eR16G16Sfloat, vk::ImageUsageFlagBits::eStorage |
                                                          vk::ImageUsageFlagBits::eTransferSrc));
            const vk::Device device = instance.GetDevice();
            const vk::ImageSubresourceRange colour{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
            const vk::UniqueImageView depth_view =
                device
                    .createImageViewUnique({{},
                                            depth.Handle(),
                                            vk::ImageViewType::e2D,
                                            vk::Format::eR32Sfloat,
                                            {},
                                            colour})
                    .value;
            const vk::UniqueImageView output_view =
                device
                    .createImageViewUnique({{},
                                            output.Handle(),
                                            vk::ImageViewType::e2D,
                                            vk::Format::eR16G16Sfloat,
                                            {},
                                            colour})
                    .value;
            // First attachment 7 itself, to learn the triangle's depth.
            const auto everything = [](vk::CommandBuffer cmd) {
                // Makes all earlier writes visible to everything after it. It changes no layout,
                // so the images stay in eGeneral, as the copies and the clear expect.
                const vk::MemoryBarrier2 all{
                    vk::PipelineStageFlagBits2::eAllCommands,
                    vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite,
                    vk::PipelineStageFlagBits2::eAllCommands,
                    vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite};
                cmd.pipelineBarrier2(vk::DependencyInfo{{}, all});
            };
            // A row length of 0 means tightly packed rows, which is what lets At() index the
            // copied texels.
            const vk::BufferImageCopy whole{
                0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {Size, Size, 1}};
            // Copies and clears are not allowed inside a rendering scope, so any open one is ended
            // before recording.
            scheduler.EndRendering();
            scheduler.Record([&](vk::CommandBuffer cmd) {
                bool valid = false;
                builder.PrepareRead(cmd, Size, Size, valid);
                everything(cmd);
                cmd.copyImageToBuffer(written, vk::ImageLayout::eGeneral, objects.Handle(), whole);
            });
            // The triangle's depth is needed on the CPU before the second batch can be recorded,
            // hence two submissions with a wait between them.
            scheduler.Finish();
            object.resize(Texels);
            std::memcpy(object.data(), objects.Mapped().data(), Texels * 16);
            const float triangle_depth = object[at].depth;
            scheduler.Record([&](vk::CommandBuffer cmd) {
                const auto to_general = [&](vk::Image image) {
                    // Coming from eUndefined drops the old contents, which is fine for images just
                    // created: the depth is cleared next and the output is written by the motion
                    // pass.
                    const vk::ImageMemoryBarrier2 barrier{{},
                                                          {},
                                                          vk::PipelineStageFlagBits2::eAllCommands,
                                                          vk::AccessFlagBits2::eMemoryRead |
                                                              vk::AccessFlagBits2::eMemoryWrite,
                                                          vk::ImageLayout::eUndefined,
                                                          vk::ImageLayout::eGeneral,
                                                          VK_QUEUE_FAMILY_IGNORED,
                                                          VK_QUEUE_FAMILY_IGNORED,
                                                          image,
                                                          colour};
                    cmd.pipelineBarrier2({{}, {}, {}, barrier});
                };
                to_general(depth.Handle());
                to_general(output.Handle());
                // The whole image gets the one depth found at `at`, so the motion pass's result is
                // only meant to be compared at that texel.
                cmd.clearColorImage(depth.Handle(), vk::ImageLayout::eGeneral,
                                    vk::ClearColorValue{std::array<float, 4>{triangle_depth}},
                                    colour);
                everything(cmd);
                rasterizer->GetCameraMotion().RecordMotion(cmd, *depth_view, *output_view, Size,
                                                           Size);
                // The pass's writes must be visible before the copy reads them, just as the clear
                // had to be before the pass sampled it.
                everything(cmd);
                cmd.copyImageToBuffer(output.Handle(), vk::ImageLayout::eGeneral, vectors.Handle(),
                                      whole);
            });
            // Besides making the mapped bytes ready, this wait lets the local images, views and
            // buffers be destroyed when the lambda ends.
            scheduler.Finish();
            motion.resize(Texels);
            std::memcpy(motion.data(), vectors.Mapped().data(), Texels * 4);
        });
    }

    static u32 At(u32 x, u32 y) { return y * Size + x; }
    // The motion pass's half floats at a texel.
    std::array<float, 2> Vector(u32 at) const {
        const auto half = [](u16 bits) {
            const u32 sign = (bits >> 15) & 1;
            const u32 exponent = (bits >> 10) & 0x1F;
            const u32 mantissa = bits & 0x3FF;
            // Exponent 0 means no implied leading 1, so the mantissa is scaled by 2^-24. Otherwise
            // 0x4600, for example, has exponent 17 and mantissa 512: 1.5 x 2^2 = 6.
            const float value = exponent == 0
                                    ? mantissa / 1024.0f / 16384.0f
                                    : (1.0f + mantissa / 1024.0f) *
                                          std::ldexp(1.0f, static_cast<int>(exponent) - 15);
            return sign != 0 ? -value : value;
        };
        // x is in the low half of the word and y in the high half.
        return {half(static_cast<u16>(motion[at])), half(static_cast<u16>(motion[at] >> 16))};
    }

    std::vector<Texel> object;
    std::vector<u32> motion;
};

TEST_F(ObjectMotionFrames, AMovedObjectsDisplacementReachesAttachment7AndTheMotionPass) {
    const Vulkan::Motion::History& history = rasterizer->GetObjectMotion().GetHistory();
    ASSERT_TRUE(rasterizer->GetObjectMotion().Enabled());
    // Inside the triangle in frames 0 and 2, and a corner it never covers.
    const u32 inside = At(44, 32);
    // Used to show that attachment 7 is cleared each frame and keeps nothing from earlier draws.
    const u32 corner = At(4, 4);

    // Frame 0: first seen, so still: no slot, no motion, validity 0.
    DisplayDraw();
    GBufferDraw(0.0625f, 0.0f);
    Run();
    ReadBack(inside);
    EXPECT_EQ(history.still, 1u);
    ASSERT_EQ(object.size(), Texels);
    EXPECT_EQ(object[inside].validity, 0.0f);
    EXPECT_EQ(object[inside].x, 0.0f);
    EXPECT_GT(object[inside].depth, 0.0f) << "the fragment's depth";

    // Frame 1: moved, stored, but nothing stored the frame before.
    DisplayDraw();
    // The triangle shifts by 0.1875 and 0.125 in clip space, 6 and 4 pixels, so another texel is
    // sampled. The changed block opens the gate and the positions are stored, but frame 0 stored
    // none to compare with.
    GBufferDraw(0.25f, 0.125f);
    Run();
    ReadBack(At(40, 30));
    ASSERT_EQ(object.size(), Texels);
    EXPECT_EQ(object[At(40, 30)].validity, 0.0f);
    EXPECT_EQ(object[At(40, 30)].x, 0.0f);

    // Frame 2: moved back by (-0.1875, -0.125) in clip space, which is
    // (+6, +4) render pixels from here to where it was.
    DisplayDraw();
    GBufferDraw(0.0625f, 0.0f);
    Run();
    ReadBack(inside);
    ASSERT_EQ(object.size(), Texels);
    EXPECT_EQ(object[inside].validity, 1.0f);
    // Clip space is 2 wide over 64 pixels, so 0.1875 x 32 = 6 and 0.125 x 32 = 4. The sign is
    // positive because the vector points from the present position to the past one.
    EXPECT_FLOAT_EQ(object[inside].x, 6.0f);
    EXPECT_FLOAT_EQ(object[inside].y, 4.0f);
    EXPECT_EQ(object[corner].validity, 0.0f) << "cleared where nothing was drawn";
    ASSERT_EQ(motion.size(), Texels);
    const std::array<float, 2> taken = Vector(inside);
    // An exact comparison works because 6 and 4 fit a half float without rounding, and the motion
    // pass hands the vector on unscaled.
    EXPECT_EQ(taken[0], object[inside].x) << "mode 1: the object's motion wins";
    EXPECT_EQ(taken[1], object[inside].y);
}

// Run apart with ZARN_OBJECT_MOTION_ALL=1: no gate, so the first frame
// already stores and the second finds its positions.
TEST_F(ObjectMotionFrames, WithEveryDrawMovingTheSecondFrameHasTheDisplacement) {
    const char* all = std::getenv("ZARN_OBJECT_MOTION_ALL");
    // Without the variable the gate would hold back the first frame, and the second would have no
    // stored positions.
    if (all == nullptr || all[0] != '1') GTEST_SKIP() << "needs ZARN_OBJECT_MOTION_ALL=1";
    const u32 inside = At(44, 32);
    DisplayDraw();
    GBufferDraw(0.25f, 0.125f);
    Run();
    ReadBack(At(40, 30));
    ASSERT_EQ(object.size(), Texels);
    EXPECT_EQ(object[At(40, 30)].validity, 0.0f) << "a slot, but nothing to move from";
    // Stored on first sight, where the gated test above counts the same draw as still.
    EXPECT_EQ(rasterizer->GetObjectMotion().GetHistory().stored, 1u);

    DisplayDraw();
    GBufferDraw(0.0625f, 0.0f);
    Run();
    ReadBack(inside);
    ASSERT_EQ(object.size(), Texels);
    EXPECT_EQ(object[inside].validity, 1.0f);
    EXPECT_FLOAT_EQ(object[inside].x, 6.0f);
    EXPECT_FLOAT_EQ(object[inside].y, 4.0f);
    ASSERT_EQ(motion.size(), Texels);
    // Same step as between frames 1 and 2 of the gated test, so the same vector, reached one frame
    // sooner.
    EXPECT_EQ(Vector(inside)[0], 6.0f);
    EXPECT_EQ(Vector(inside)[1], 4.0f);
}

TEST_F(ObjectMotionFrames, IndexDataRunningIntoUnmappedPagesIsNeverRead) {
    const Vulkan::Motion::History& history = rasterizer->GetObjectMotion().GetHistory();
    const std::array<u16, 3> indices{0, 1, 2};
    std::memcpy(guest.Bytes(IndexAddress - Base), indices.data(), sizeof(indices));
    // The last two indices' page is mapped, the rest of the 64 KiB is not.
    constexpr u64 Straddling = MappingEnd - 4;
    // Only two indices, 4 bytes, fit before the mapping ends; copying the third would run past it.
    std::memcpy(guest.Bytes(Straddling - Base), indices.data(), 4);
    for (u32 frame = 0; frame < 3; ++frame) {
        DisplayDraw();
        // The translation changes each frame, so the gate lets both draws through from frame 1 on.
        // Both pass the same value because they share one matrix block.
        GBufferDraw(0.1f * frame, 0.0f, true, IndexAddress, 3);
        GBufferDraw(0.1f * frame, 0.0f, true, Straddling, 0x8000);
        Run();
    }
    // Both moved in frames 1 and 2; the straddling one has no range.
    EXPECT_EQ(history.invalid, 2u);
    // The readable index range is scanned in frame 1 and found again in frame 2. The straddling
    // one, 0x8000 indices of 2 bytes with only 4 bytes mapped, never gets as far as a scan.
    EXPECT_EQ(rasterizer->GetObjectMotion().IndexRanges().scanned, 1u);
}

} // namespace
} // namespace RasterizerTest
