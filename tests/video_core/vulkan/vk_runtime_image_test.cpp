/*
 * Runs the Vulkan image runtime on a test device and checks it at three depths. The pure helpers
 * for copy sizes and regions are compared with numbers worked out by hand. Fixture tests then call
 * the runtime and read back what it leaves behind: queued barriers, flush epochs, counters, dirty
 * flags and the tracked state of each backing. Some also download pixels, and the last test
 * mirrors thousands of random transfers in CPU memory and compares bytes at the end. Work is
 * queued first, so a test flushes the barriers and finishes the scheduler before it reads mapped
 * memory.
 */
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vulkan/vulkan_format_traits.hpp>

#include "video_core/vulkan/gpu_profiler.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/texture_cache/blit_helper.h"
#include "video_core/texture_cache/image.h"
#include "video_core/buffer_cache/buffer.h"
#include "vk_test_device.h"

namespace {

using AmdGpu::ImageType;
using VideoCore::Image;
using VideoCore::ImageInfo;
using VideoCore::SubresourceRange;
using Stage = vk::PipelineStageFlagBits2;
using Access = vk::AccessFlagBits2;
using Layout = vk::ImageLayout;
using Format = vk::Format;

// Builds the description from which the tests create images, with defaults for a plain 2D image of
// one level, one layer and one sample. Layers and depth are separate arguments: an array passes
// its count in layers, a volume passes its slices in depth and leaves layers at 1.
ImageInfo MakeInfo(Format format, u32 width, u32 height, u16 levels = 1, u16 layers = 1,
                   u32 samples = 1, ImageType type = ImageType::Color2D, u32 depth = 1) {
    ImageInfo info;
    info.pixel_format = format;
    info.type = type;
    info.resources = {levels, layers};
    info.size = {width, height, depth};
    info.num_samples = samples;
    info.pitch = width;
    for (u32 mip = 0; mip < levels; ++mip) {
        // Each level gets its own pitch, halved per level and held at 1 or more: a width of 16
        // with three levels gives 16, 8 and 4. CopyPreconditionsDeathTest depends on the value for
        // level 1.
        info.mips_layout[mip].pitch = static_cast<u16>(std::max(1u, width >> mip));
    }
    // Just these two formats count as depth here. A test that needs another depth format has to
    // extend both lines, or its image is described as colour.
    info.props.is_depth = format == Format::eD32Sfloat || format == Format::eD32SfloatS8Uint;
    info.props.has_stencil = format == Format::eD32SfloatS8Uint;
    return info;
}

// Records the helper's draws instead of drawing.
class BlitRecorder final : public VideoCore::BlitHelper {
  public:
    using BlitHelper::BlitHelper;

    // One recorded draw. to_depth tells which of the two overrides was called, and the handles let
    // a test check which backing was read and which was written.
    struct Call {
        bool to_depth;
        u32 samples;
        bool src_msaa;
        vk::Image src, dst;
    };

    // Nothing reaches a command buffer here, so the destination keeps its old contents. Tests that
    // go through this path can check arguments and layouts but not pixels.
    void CopyBetweenMsImages(u32, u32, u32 dst_samples, vk::Format, bool src_msaa, vk::Image src,
                             vk::Image dst) override {
        calls.push_back({false, dst_samples, src_msaa, src, dst});
    }
    void ReinterpretColorAsMsDepth(u32, u32, u32 num_samples, vk::Format, vk::Format, vk::Image src,
                                   vk::Image dst) override {
        // This override has no src_msaa argument, so the field is stored as false and carries no
        // information for depth draws.
        calls.push_back({true, num_samples, false, src, dst});
    }

    // Calls in the order they were made. GoogleTest builds a new fixture for each test, so the
    // list starts empty every time.
    std::vector<Call> calls;
};

// Members are built in declaration order and destroyed in reverse. The scheduler needs the
// instance and the runtime needs both, so the order must stay. Images a test creates are locals
// and die before these members, which is why tests finish the scheduler before they return.
struct RuntimeImageFixture : ::testing::Test {
    Vulkan::Instance& instance = VkTest::Device();
    Vulkan::Scheduler scheduler{instance, true, VkTest::Road()};
    Vulkan::Runtime runtime{instance, scheduler};
    // Non-owning view of the recorder. The runtime owns the object, so the pointer is good for as
    // long as the runtime keeps that helper.
    BlitRecorder* blits = nullptr;

    RuntimeImageFixture() {
        auto recorder = std::make_unique<BlitRecorder>(instance, scheduler);
        // The raw pointer has to be taken before the move, because the unique_ptr is empty
        // afterwards.
        blits = recorder.get();
        runtime.ReplaceBlitHelper(std::move(recorder));
    }

    std::unique_ptr<Image> Make(const ImageInfo& info) {
        return std::make_unique<Image>(instance, info);
    }
};

// Checks how many buffer bytes a copy spans, from its first byte to its last used one. The
// trailing padding of the last row is not counted, which matters when a copy ends close to the end
// of a buffer.
TEST(RuntimeImageRules, BufferImageCopySize) {
    struct Case {
        const char* what;
        u32 w, h, layers, row_length, image_height;
        Format format;
        u32 size;
    };
    // Long rows: 63 full rows of 128 texels plus 64 used ones are 8128 texels, or 32512 bytes. Two
    // layers: with a slice height of 20 the last row has index 20 + 15 = 35, so 35 * 16 + 16 = 576
    // texels, or 2304 bytes. The BC3 case is 4 by 2 blocks of 16 bytes, which gives 128.
    const Case cases[] = {
        {"tight rows", 64, 64, 1, 0, 0, Format::eR8G8B8A8Unorm, 16384},
        {"long rows: last row counts its used texels only", 64, 64, 1, 128, 0,
         Format::eR8G8B8A8Unorm, 32512},
        {"16-byte 4x4 blocks", 16, 8, 1, 0, 0, Format::eBc3UnormBlock, 128},
        {"two layers with a taller slice pitch", 16, 16, 2, 0, 20, Format::eR8G8B8A8Unorm,
         4 * (16 + 16 * (16 + 20 - 1))},
        {"partial block rounds up", 5, 5, 1, 0, 0, Format::eBc1RgbaUnormBlock, 8 * (2 + 1 * 1)},
        {"no known block", 16, 16, 1, 0, 0, Format::eUndefined, 0},
    };
    for (const Case& c : cases) {
        // Zero for row length or image height means tightly packed in Vulkan, so those cases take
        // both from the extent.
        const vk::BufferImageCopy copy{
            0,  c.row_length, c.image_height, {vk::ImageAspectFlagBits::eColor, 0, 0, c.layers},
            {}, {c.w, c.h, 1}};
        EXPECT_EQ(Vulkan::BufferImageCopySize(copy, c.format), c.size) << c.what;
    }
}

// Layer coercion and the per-level regions of CopyImage, as pure rules.
TEST(RuntimeImageRules, CopyRegions) {
    // Expected values for one region. The index in the list is also the mip level expected on both
    // sides.
    struct Level {
        u32 src_layers, dst_layers, depth, width;
    };
    struct Case {
        const char* what;
        ImageInfo src, dst;
        std::vector<Level> levels;
    };
    const Format f = Format::eR8G8B8A8Unorm;
    // Between an array and a volume the slices are carried by layers on one side and by depth on
    // the other. Six layers into a depth of 4 therefore copy min(6, 4) = 4 slices: 4 source
    // layers, 1 destination layer, extent depth 4. A volume of depth 8 shrinks to 8, 4 and 2
    // slices over its levels, and the array side's layer count follows it.
    const Case cases[] = {
        {"2D array of 6 into 3D of depth 4",
         MakeInfo(f, 16, 16, 1, 6, 1, ImageType::Color2DArray),
         MakeInfo(f, 16, 16, 1, 1, 1, ImageType::Color3D, 4),
         {{4, 1, 4, 16}}},
        {"3D of depth 8 into a 2D array, slices halve per level",
         MakeInfo(f, 16, 16, 3, 1, 1, ImageType::Color3D, 8),
         MakeInfo(f, 16, 16, 3, 8, 1, ImageType::Color2DArray),
         {{1, 8, 8, 16}, {1, 4, 4, 8}, {1, 2, 2, 4}}},
        {"arrays of 4 and 6 copy 4 layers",
         MakeInfo(f, 16, 16, 2, 4, 1, ImageType::Color2DArray),
         MakeInfo(f, 16, 16, 2, 6, 1, ImageType::Color2DArray),
         {{4, 4, 1, 16}, {4, 4, 1, 8}}},
        {"3D to 3D keeps depth, levels limited by the smaller image",
         MakeInfo(f, 8, 8, 2, 1, 1, ImageType::Color3D, 4),
         MakeInfo(f, 16, 16, 4, 1, 1, ImageType::Color3D, 4),
         {{1, 1, 4, 8}, {1, 1, 2, 4}}},
        {"sizes never drop below one",
         MakeInfo(f, 4, 2, 3),
         MakeInfo(f, 4, 2, 3),
         {{1, 1, 1, 4}, {1, 1, 1, 2}, {1, 1, 1, 1}}},
    };
    for (const Case& c : cases) {
        const auto regions = Vulkan::MakeImageCopyRegions(
            c.src, c.dst, vk::ImageAspectFlagBits::eColor, vk::ImageAspectFlagBits::eColor);
        // A fatal check, since the loop below indexes regions by the expected count and would read
        // past the end if fewer came back.
        ASSERT_EQ(regions.size(), c.levels.size()) << c.what;
        for (std::size_t i = 0; i < c.levels.size(); ++i) {
            const vk::ImageCopy& r = regions[i];
            EXPECT_EQ(r.srcSubresource.mipLevel, i) << c.what;
            EXPECT_EQ(r.dstSubresource.mipLevel, i) << c.what;
            EXPECT_EQ(r.srcSubresource.layerCount, c.levels[i].src_layers) << c.what << " " << i;
            EXPECT_EQ(r.dstSubresource.layerCount, c.levels[i].dst_layers) << c.what << " " << i;
            EXPECT_EQ(r.extent.depth, c.levels[i].depth) << c.what << " " << i;
            // Width comes from the source level: the 8-wide volume copied into the 16-wide one
            // gives 8 and then 4.
            EXPECT_EQ(r.extent.width, c.levels[i].width) << c.what << " " << i;
        }
    }
}

// A death test runs its statement in a child process, so the exit does not end the test run. Exit
// code 23 and the message together show that the failure came from the runtime's own check and not
// from a crash.
TEST(RuntimeImageRulesDeathTest, UnknownImageType) {
    ImageInfo bad = MakeInfo(Format::eR8G8B8A8Unorm, 4, 4);
    // The type is changed after MakeInfo, so everything else in the description stays valid. The
    // message prints the enum's numeric value, which is the 15 in the pattern.
    bad.type = ImageType::Color2DMsaaArray;
    EXPECT_EXIT(Vulkan::SanitizeCopyLayers(bad, bad, 1), ::testing::ExitedWithCode(23),
                "Unexpected image type 15");
}

// Walks one image through a chain of states. Each step starts from what the previous one left, so
// steps cannot be reordered or removed without working out the later counts again.
TEST_F(RuntimeImageFixture, BarriersPerSubresource) {
    const auto image =
        Make(MakeInfo(Format::eR8G8B8A8Unorm, 16, 16, 3, 2, 1, ImageType::Color2DArray));
    // Ranges are written as base {level, layer} and extent {levels, layers}: this one is level 1
    // with both layers.
    const SubresourceRange mip1{{1, 0}, {1, 2}};
    const SubresourceRange all{{0, 0}, {3, 2}};
    struct Step {
        const char* what;
        Layout layout;
        vk::AccessFlags2 access;
        const SubresourceRange* range;
        // Barriers the step must produce, followed by the number of separately tracked subresource
        // states afterwards. Zero states means the whole image is described by last_state alone.
        std::size_t barriers;
        std::size_t states;
    };
    // A partial range splits the tracking into 3 levels * 2 layers = 6 states and gives one
    // barrier for each of the 2 subresources it touches. The next whole-image request moves just
    // the ones that differ, 6 - 2 = 4, and merges the tracking back to 0. After the read-only mip
    // it is the other way round: four already match, so 2 barriers are enough. Equal reads need
    // none, while a repeated write still needs one to order the two writes.
    const Step steps[] = {
        {"first use", Layout::eShaderReadOnlyOptimal, Access::eShaderRead, nullptr, 1, 0},
        {"same read again", Layout::eShaderReadOnlyOptimal, Access::eShaderRead, nullptr, 0, 0},
        {"a range covering everything is whole", Layout::eShaderReadOnlyOptimal,
         Access::eShaderRead, &all, 0, 0},
        {"write", Layout::eTransferDstOptimal, Access::eTransferWrite, nullptr, 1, 0},
        {"write again still waits for the first", Layout::eTransferDstOptimal,
         Access::eTransferWrite, nullptr, 1, 0},
        {"one mip of both layers", Layout::eShaderReadOnlyOptimal, Access::eShaderRead, &mip1, 2,
         6},
        {"whole again: the other levels move", Layout::eShaderReadOnlyOptimal, Access::eShaderRead,
         nullptr, 4, 0},
        {"read-only mip", Layout::eTransferSrcOptimal, Access::eTransferRead, &mip1, 2, 6},
        {"whole to the state of the others", Layout::eShaderReadOnlyOptimal, Access::eShaderRead,
         nullptr, 2, 0},
        {"attachment writes count as writes", Layout::eColorAttachmentOptimal,
         Access::eColorAttachmentWrite, nullptr, 1, 0},
        {"", Layout::eColorAttachmentOptimal, Access::eColorAttachmentWrite, nullptr, 1, 0},
    };
    for (const Step& step : steps) {
        Image::Barriers barriers;
        // The stage is the same in every step, so differences in the counts come from layout,
        // access and range alone. A null range is passed on as nullopt, meaning the whole image.
        image->GetBarriers(barriers, step.layout, step.access, Stage::eCopy,
                           step.range ? std::optional{*step.range} : std::nullopt);
        EXPECT_EQ(barriers.size(), step.barriers) << step.what;
        EXPECT_EQ(image->backing->subresource_states.size(), step.states) << step.what;
        for (const vk::ImageMemoryBarrier2& b : barriers) {
            EXPECT_EQ(b.newLayout, step.layout) << step.what;
            EXPECT_EQ(b.image, image->GetImage()) << step.what;
            // The range covering the entire image also enters this branch, but its step expects no
            // barriers, so the loop body runs for the level 1 steps alone.
            if (step.range != nullptr) {
                EXPECT_EQ(b.subresourceRange.baseMipLevel, 1u) << step.what;
                EXPECT_EQ(b.subresourceRange.levelCount, 1u) << step.what;
            }
        }
        // last_state takes the newest request even when that covered a single level, so while
        // subresource states exist it does not describe the whole image.
        EXPECT_EQ(image->backing->last_state.layout, step.layout) << step.what;
    }
    scheduler.Finish();
}

// Transit queues and records nothing; the flush records the queued barrier.
TEST_F(RuntimeImageFixture, TransitQueuesAndCounts) {
    const auto small = Make(MakeInfo(Format::eR8G8B8A8Unorm, 16, 16));
    const auto big = Make(MakeInfo(Format::eR8Unorm, 1920, 1080));
    int hooks = 0;
    // The hook is a plain function pointer with a void argument, so the lambda cannot capture and
    // receives the counter's address instead.
    runtime.SetPreBarrierHook([](void* arg) { ++*static_cast<int*>(arg); }, &hooks);
    // These counters live outside the runtime and keep their values between tests, so the test
    // notes them first and compares differences.
    const u64 transits = ZarnStats::fh3_transits.load();
    const u64 big_transits = ZarnStats::fh3_transits_big.load();
    const u64 barriers = ZarnStats::fh3_barriers.load();
    EXPECT_TRUE(
        runtime.Transit(small.get(), Layout::eGeneral, Stage::eComputeShader, Access::eShaderRead));
    // The image is already in this state and the access is a read, so Transit returns false and
    // queues nothing.
    EXPECT_FALSE(
        runtime.Transit(small.get(), Layout::eGeneral, Stage::eComputeShader, Access::eShaderRead));
    EXPECT_TRUE(
        runtime.Transit(big.get(), Layout::eGeneral, Stage::eComputeShader, Access::eShaderRead));
    EXPECT_EQ(runtime.QueuedImageBarriers(), 2u);
    // Three calls, three hooks: the hook also runs for the call that found nothing to do. The
    // transition counter rises by 2, since it counts real transitions.
    EXPECT_EQ(hooks, 3);
    EXPECT_EQ(ZarnStats::fh3_transits.load(), transits + 2);
    // Of the two images that moved, the 1920x1080 one counts as big and the 16x16 one does not.
    EXPECT_EQ(ZarnStats::fh3_transits_big.load(), big_transits + 1);
    const u32 epoch = runtime.FlushEpoch();
    runtime.FlushBarriers();
    // The epoch moves by one per flush, however many barriers were queued; here two go out
    // together. Later tests use this difference to tell whether an operation flushed.
    EXPECT_EQ(runtime.FlushEpoch(), epoch + 1);
    EXPECT_EQ(runtime.QueuedImageBarriers(), 0u);
    EXPECT_EQ(ZarnStats::fh3_barriers.load(), barriers) << "image barriers only";

    // The scene targets see every image an operation prepares, with its
    // access, before the transition.
    struct Scene final : Vulkan::SceneTargetsAccess {
        void NativeAccess(Image* image, vk::AccessFlags2 access) override {
            seen.push_back({image, access});
        }
        std::vector<std::pair<Image*, vk::AccessFlags2>> seen;
    } scene;
    // The runtime outlives this local object, so the pointer is cleared again right after the
    // copy.
    runtime.scene_targets = &scene;
    const auto other = Make(MakeInfo(Format::eR8G8B8A8Unorm, 16, 16));
    runtime.CopyImage(small.get(), other.get());
    runtime.scene_targets = nullptr;
    using Seen = std::vector<std::pair<Image*, vk::AccessFlags2>>;
    // Order matters in this comparison: the source is reported first, then the destination.
    EXPECT_EQ(scene.seen,
              (Seen{{small.get(), Access::eTransferRead}, {other.get(), Access::eTransferWrite}}));
    runtime.FlushBarriers();
    scheduler.Finish();
}

// Uploads, downloads and clears: which of them flush, and the flags they
// leave.
TEST_F(RuntimeImageFixture, TransfersFlushAndFlags) {
    const auto image = Make(MakeInfo(Format::eR8G8B8A8Unorm, 16, 16));
    // 64 KiB of host-visible memory. One 16x16 copy with 4 bytes per texel takes 1024 bytes, so
    // the step offsets below are far enough apart to overlap only where they are equal.
    VideoCore::Buffer buffer{instance, 0, 1 << 16, VideoCore::MemoryType::HostUncached};
    const auto copy_at = [](u64 offset) {
        return vk::BufferImageCopy{offset,     0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {},
                                   {16, 16, 1}};
    };
    // A new image starts with every Dirty bit set. Masking keeps other flags out of the
    // comparison.
    EXPECT_EQ(image->flags.load() & VideoCore::Dirty, u32{VideoCore::Dirty});

    const auto other = Make(MakeInfo(Format::eR8G8B8A8Unorm, 16, 16));
    struct Step {
        const char* what;
        bool upload;
        u64 offset;
        // Expected rise of the flush epoch for this one call. A flush is needed when the image
        // must change state or when the buffer bytes conflict with those used since the last
        // flush.
        u32 flushes;
    };
    // Uploads go into `image`, downloads come from `other`.
    const Step steps[] = {
        {"the first upload transitions the image", true, 0, 1},
        {"a second write into the image waits for the first", true, 8192, 1},
        {"the other image moves to the source layout", false, 40960, 1},
        {"reading it again needs nothing", false, 49152, 0},
        {"an upload after the flush", true, 16384, 1},
        {"a download over bytes an upload of the batch read", false, 16384, 1},
        {"apart from everything", false, 57344, 0},
        {"a download over the bytes of the last download", false, 16384, 1},
    };
    for (const Step& step : steps) {
        const u32 epoch = runtime.FlushEpoch();
        const vk::BufferImageCopy copy = copy_at(step.offset);
        if (step.upload) {
            runtime.UploadImage(image.get(), &buffer, {&copy, 1});
        } else {
            runtime.DownloadImage(other.get(), &buffer, {&copy, 1});
        }
        EXPECT_EQ(runtime.FlushEpoch(), epoch + step.flushes) << step.what;
    }
    EXPECT_EQ(image->flags.load() & VideoCore::Dirty, 0u) << "an upload cleans";
    EXPECT_EQ(other->flags.load() & VideoCore::Dirty, u32{VideoCore::Dirty})
        << "a download leaves the flags";
    // The last step flushed before it ran, and a flush forgets the ranges noted so far. What
    // remains is that download's own write, 16384 to 16384 + 1024 = 17408, and no reads. The write
    // at 57344 is gone as well.
    EXPECT_EQ(runtime.NotedRanges(&buffer, false), (std::vector<Common::Interval>{}));
    EXPECT_EQ(runtime.NotedRanges(&buffer, true), (std::vector<Common::Interval>{{16384, 17408}}));

    // Storing one flag alone lets the next check compare the whole value: the clear must both drop
    // the CPU flag and set GpuModified.
    image->flags.store(VideoCore::MaybeCpuDirty);
    runtime.ClearImage(image.get(), {{0, 0}, {1, 1}}, vk::ClearValue{});
    EXPECT_EQ(image->flags.load(), u32{VideoCore::GpuModified}) << "clean and written by the GPU";
    runtime.FlushBarriers();
    scheduler.Finish();
}

TEST_F(RuntimeImageFixture, TransferMarkLabels) {
    // Stands in for the real profiler. It stores the ids and, by updating current_label_id, lets a
    // later mark see which label was active before it.
    struct Profiler final : Vulkan::GpuProfiler {
        void WriteTimestamp(u64 id) override {
            written.push_back(id);
            current_label_id = id;
        }
        std::vector<u64> written;
    } profiler;
    const auto image = Make(MakeInfo(Format::eB8G8R8A8Unorm, 32, 16));
    // The label id is built from the address of this array, not from its text. The same array must
    // therefore be passed to LabelId and to the marks, or the ids would differ.
    static const char kind[] = "image upload";
    const u64 id = Vulkan::Runtime::TransferMark::LabelId(kind, Format::eB8G8R8A8Unorm, 32, 16);
    // Repeats the formula by hand: the shifted address with a fixed low pattern, then the format
    // at bit 40, the width at bit 16 and the height at bit 0, all mixed in with XOR.
    EXPECT_EQ(id, ((reinterpret_cast<std::uintptr_t>(kind) << 20) | 0x7A5F) ^
                      (u64{static_cast<u32>(Format::eB8G8R8A8Unorm)} << 40) ^ (u64{32} << 16) ^ 16);

    Vulkan::GpuProfiler::instance_ptr = &profiler;
    { const Vulkan::Runtime::TransferMark idle{runtime, kind, *image}; }
    // A mark writes nothing unless the profiler is attached to the runtime's own scheduler, which
    // it is not until the next line.
    EXPECT_TRUE(profiler.written.empty()) << "another scheduler is profiled";
    profiler.scheduler = &scheduler;
    { const Vulkan::Runtime::TransferMark first{runtime, kind, *image}; }
    // With no earlier label the mark writes its id when it begins and nothing when it ends.
    // WriteTimestamp has now made that id the current label, so the test replaces it with 7 before
    // the next mark.
    EXPECT_EQ(profiler.written, (std::vector<u64>{id})) << "nothing to go back to";
    profiler.current_label_id = 7;
    { const Vulkan::Runtime::TransferMark second{runtime, kind, *image}; }
    // The profiler is a local, so the global pointer is reset before the function can return.
    Vulkan::GpuProfiler::instance_ptr = nullptr;
    // The second mark adds its id when it begins and the earlier label 7 when it ends, which puts
    // the timeline back to the label that enclosed it.
    EXPECT_EQ(profiler.written, (std::vector<u64>{id, id, 7}));
    // Two marks with the same kind, format and size share an id, so the label text is stored once.
    EXPECT_EQ(profiler.labels.size(), 1u);
    EXPECT_EQ(profiler.labels[id], "image upload B8G8R8A8Unorm 32x16");
}

// Follows one image through several backings. Each sample count asked for gets its own backing,
// kept in backing_images and reused later, and image->backing points to the current one.
TEST_F(RuntimeImageFixture, SetBackingSamples) {
    const auto image = Make(MakeInfo(Format::eR8G8B8A8Unorm, 16, 16));
    Image::BackingImage* const first = image->backing;
    // The rest of the test needs a real four-sample image, so it stops here on a device that has
    // none for this format.
    ASSERT_TRUE(image->supported_samples & vk::SampleCountFlagBits::e4);

    runtime.SetBackingSamples(image.get(), 1, true);
    EXPECT_EQ(image->backing, first) << "already there, even with copy set";
    EXPECT_EQ(runtime.QueuedImageBarriers(), 0u);

    runtime.SetBackingSamples(image.get(), 4, false);
    // Fatal, since the following lines take the second backing for granted.
    ASSERT_EQ(image->backing_images.size(), 2u);
    Image::BackingImage* const four = image->backing;
    EXPECT_NE(four, first);
    EXPECT_EQ(four->num_samples, 4u);
    EXPECT_EQ(four->VkSamples(), vk::SampleCountFlagBits::e4);
    EXPECT_TRUE(blits->calls.empty()) << "no copy asked for";

    runtime.SetBackingSamples(image.get(), 1, false);
    // Returning to a known count selects the old object again, so the list stays at two entries.
    EXPECT_EQ(image->backing, first) << "found, not created";
    EXPECT_EQ(image->backing_images.size(), 2u);

    // A count the format cannot have is created with the largest it can,
    // yet recorded and found under the count asked for.
    image->supported_samples = vk::SampleCountFlagBits::e1 | vk::SampleCountFlagBits::e4;
    // Eight samples are asked for while only 1 and 4 are allowed, so the Vulkan image gets 4.
    // num_samples keeps the 8, because the lookup compares the count asked for; otherwise each
    // later request for 8 would create another backing.
    runtime.SetBackingSamples(image.get(), 8, false);
    Image::BackingImage* const eight = image->backing;
    EXPECT_EQ(eight->num_samples, 8u);
    EXPECT_EQ(eight->VkSamples(), vk::SampleCountFlagBits::e4);
    // Switching away and back shows that the lookup finds the entry for 8 and does not confuse it
    // with the one for 4, although both have four Vulkan samples.
    runtime.SetBackingSamples(image.get(), 1, false);
    runtime.SetBackingSamples(image.get(), 8, false);
    EXPECT_EQ(image->backing, eight);
    EXPECT_EQ(image->backing_images.size(), 3u);

    // With copy set the old backing is sampled and the new one drawn into.
    const u32 epoch = runtime.FlushEpoch();
    runtime.SetBackingSamples(image.get(), 4, true);
    // The layout changes for both backings have to be recorded before the draw, so the copy
    // flushes exactly once.
    EXPECT_EQ(runtime.FlushEpoch(), epoch + 1);
    ASSERT_EQ(blits->calls.size(), 1u);
    const BlitRecorder::Call& call = blits->calls[0];
    EXPECT_FALSE(call.to_depth);
    EXPECT_EQ(call.samples, 4u);
    // The source backing was asked for with 8 samples and has 4 in Vulkan; either way it is
    // sampled as a multisampled image.
    EXPECT_TRUE(call.src_msaa);
    EXPECT_EQ(call.src, eight->image.Handle());
    EXPECT_EQ(call.dst, four->image.Handle());
    EXPECT_EQ(eight->last_state.layout, Layout::eShaderReadOnlyOptimal);
    EXPECT_EQ(four->last_state.layout, Layout::eColorAttachmentOptimal);
    // Drawing into an attachment needs read access as well as write access tracked, or a later
    // barrier would wait for too little.
    EXPECT_EQ(four->last_state.access,
              Access::eColorAttachmentRead | Access::eColorAttachmentWrite);
    EXPECT_EQ(image->backing, four);
    scheduler.Finish();
}

// Each statement runs in its own child process, so the first failure leaves the runtime here
// unchanged for the second. The layered image is tried with copy set to true, the depth image with
// false.
TEST_F(RuntimeImageFixture, SetBackingSamplesDeathTest) {
    const auto depth = Make(MakeInfo(Format::eD32Sfloat, 16, 16));
    EXPECT_EXIT(runtime.SetBackingSamples(depth.get(), 4, false), ::testing::ExitedWithCode(23),
                "Swapping samples is only valid for color images");
    const auto layered =
        Make(MakeInfo(Format::eR8G8B8A8Unorm, 16, 16, 1, 2, 1, ImageType::Color2DArray));
    EXPECT_EXIT(runtime.SetBackingSamples(layered.get(), 4, true), ::testing::ExitedWithCode(23),
                "Assertion Failed");
}

TEST_F(RuntimeImageFixture, CopyPreconditionsDeathTest) {
    // Level 1 of this image is 8x8 with a pitch of 8, which is what the source of CopyMip has to
    // match. It has two levels for the last check, too.
    const auto big = Make(MakeInfo(Format::eR8G8B8A8Unorm, 16, 16, 2));
    const auto half = Make(MakeInfo(Format::eR8G8B8A8Unorm, 8, 8));
    const auto quarter = Make(MakeInfo(Format::eR8G8B8A8Unorm, 4, 4));
    EXPECT_EXIT(runtime.CopyMip(quarter.get(), big.get(), 1, 0), ::testing::ExitedWithCode(23),
                "Assertion Failed")
        << "size of the level";
    ImageInfo wide = half->info;
    // Size and format still fit level 1, so the pitch of 16 against 8 is the one thing left to
    // fail on.
    wide.pitch = 16;
    const auto padded = Make(wide);
    EXPECT_EXIT(runtime.CopyMip(padded.get(), big.get(), 1, 0), ::testing::ExitedWithCode(23),
                "Assertion Failed")
        << "pitch of the level";
    Vulkan::StagingBuffer scratch{instance, 4096, VideoCore::MemoryType::DeviceLocal};
    EXPECT_EXIT(runtime.CopyImageWithBuffer(big.get(), big.get(), scratch, 0),
                ::testing::ExitedWithCode(23), "Assertion Failed")
        << "more than one level";
}

// The Vulkan sample count of the source backing decides between a resolve
// and a copy, not the count it was asked for.
TEST_F(RuntimeImageFixture, ResolveOrCopy) {
    struct Case {
        const char* what;
        u32 samples;
        vk::SampleCountFlags supported;
        vk::PipelineStageFlags2 stage;
    };
    const Case cases[] = {
        {"single-sampled source", 1, vk::SampleCountFlagBits::e1, Stage::eCopy},
        {"four samples", 4, vk::SampleCountFlagBits::e1 | vk::SampleCountFlagBits::e4,
         Stage::eResolve},
        {"asked for four, got one", 4, vk::SampleCountFlagBits::e1, Stage::eCopy},
    };
    const SubresourceRange range{};
    for (const Case& c : cases) {
        const auto src = Make(MakeInfo(Format::eR8G8B8A8Unorm, 16, 16));
        const auto dst = Make(MakeInfo(Format::eR8G8B8A8Unorm, 16, 16));
        // The supported counts must be replaced before SetBackingSamples, which reads them when it
        // creates a backing. In the third case that gives a backing recorded as 4 samples whose
        // Vulkan image has 1.
        src->supported_samples = c.supported;
        runtime.SetBackingSamples(src.get(), c.samples, false);
        runtime.ClearImage(src.get(), range, vk::ClearValue{});
        runtime.ResolveImage(src.get(), dst.get(), range, range);
        // The stage left in the tracked state shows which command was chosen. Source and
        // destination must agree, and the third case must end in eCopy, since Vulkan allows a
        // resolve from multisampled images alone.
        EXPECT_EQ(src->backing->last_state.stage, c.stage) << c.what;
        EXPECT_EQ(dst->backing->last_state.stage, c.stage) << c.what;
        EXPECT_EQ(dst->flags.load(), u32{VideoCore::GpuModified}) << c.what;
        runtime.FlushBarriers();
        scheduler.Finish();
    }
}

TEST_F(RuntimeImageFixture, ColorAndDepthPaths) {
    const auto color = Make(MakeInfo(Format::eR32Sfloat, 16, 16));
    const auto color_ms = Make(MakeInfo(Format::eR8G8B8A8Unorm, 16, 16, 1, 1, 4));
    const auto depth_ms = Make(MakeInfo(Format::eD32Sfloat, 16, 16, 1, 1, 4));
    const u64 transits = ZarnStats::fh3_transits.load();
    // A single known flag is stored so that the check below can tell whether the call touched the
    // image at all.
    color_ms->flags.store(VideoCore::CpuDirty);
    runtime.CopyColorAndDepth(color.get(), color_ms.get());
    EXPECT_EQ(ZarnStats::fh3_transits.load(), transits) << "unimplemented: nothing happens";
    EXPECT_EQ(color_ms->flags.load(), u32{VideoCore::CpuDirty});
    EXPECT_TRUE(blits->calls.empty());

    runtime.CopyColorAndDepth(color.get(), depth_ms.get());
    // Exactly one draw, although two copies were asked for: the colour-to-colour call returned
    // early, and the second one goes through the helper because its destination is a multisampled
    // depth image.
    ASSERT_EQ(blits->calls.size(), 1u);
    EXPECT_TRUE(blits->calls[0].to_depth);
    EXPECT_EQ(blits->calls[0].samples, 4u);
    EXPECT_EQ(color->backing->last_state.layout, Layout::eShaderReadOnlyOptimal);
    EXPECT_EQ(depth_ms->backing->last_state.layout, Layout::eDepthStencilAttachmentOptimal);
    runtime.FlushBarriers();
    scheduler.Finish();
}

// A colour-depth copy through scratch memory the device cannot hold, even
// once the GPU is idle, is skipped with a line instead of ending the
// process; with memory to spare it runs again.
TEST_F(RuntimeImageFixture, ColorDepthCopyWithoutScratchIsSkipped) {
    // With this extension Vulkan copies between colour and depth directly, so the scratch path
    // under test would not be used.
    if (instance.SupportsMaintenance8()) {
        GTEST_SKIP() << "the device copies colour and depth images directly";
    }
    // Past the staging blocks: the scratch needs memory of its own.
    const auto color = Make(MakeInfo(Format::eR32Sfloat, 2048, 2560));
    // Each image holds 2048 * 2560 * 4 = 20,971,520 bytes, and the scratch has to hold as much.
    // Both are created before the limits are lowered, or their own allocations would run into
    // them.
    const auto depth = Make(MakeInfo(Format::eD32Sfloat, 2048, 2560));
    runtime.FlushBarriers();
    // Pending work is finished first, so that used_bytes is read while the GPU is idle.
    scheduler.Finish();
    Vulkan::MemoryAllocator& allocator = *instance.GetAllocator();
    const std::vector<Vulkan::HeapStatistics> heaps = allocator.GetStatistics();
    for (u32 i = 0; i < heaps.size(); ++i) {
        // With the limit equal to what is in use, no heap has room for a new block. The allocator
        // belongs to the shared device, so the old limits must be put back below for the tests
        // that follow.
        allocator.SetHeapLimit(i, heaps[i].used_bytes);
    }
    ::testing::internal::CaptureStderr();
    runtime.CopyColorAndDepth(color.get(), depth.get());
    // The capture ends before the limits are restored and before the second capture starts;
    // GoogleTest allows one stderr capture at a time.
    const std::string log = ::testing::internal::GetCapturedStderr();
    for (u32 i = 0; i < heaps.size(); ++i) {
        allocator.SetHeapLimit(i, heaps[i].limit);
    }
    EXPECT_NE(log.find("skipped: device memory holds no"), std::string::npos) << log;
    ::testing::internal::CaptureStderr();
    runtime.CopyColorAndDepth(color.get(), depth.get());
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find("skipped"), std::string::npos);
    runtime.FlushBarriers();
    scheduler.Finish();
}

// Whole-image copies turn array layers into 3D slices and back; a
// depth-stencil image is copied as depth only.
TEST_F(RuntimeImageFixture, CopyImageAcrossDimensions) {
    const Format f = Format::eR8G8B8A8Unorm;
    const auto array = Make(MakeInfo(f, 8, 8, 1, 6, 1, ImageType::Color2DArray));
    const auto volume = Make(MakeInfo(f, 8, 8, 1, 1, 1, ImageType::Color3D, 4));
    const auto back = Make(MakeInfo(f, 8, 8, 1, 4, 1, ImageType::Color2DArray));
    VideoCore::Buffer buffer{instance, 0, 1 << 16, VideoCore::MemoryType::HostUncached};
    for (u16 layer = 0; layer < 6; ++layer) {
        // Layer n is cleared to (n + 1) * 10 / 255, which the 8-bit format stores as the byte (n +
        // 1) * 10. Every layer gets a different value, so a swapped or missing slice shows up.
        const float v = static_cast<float>(layer + 1) * 10 / 255;
        runtime.ClearImage(array.get(), {{0, layer}, {1, 1}},
                           vk::ClearValue{vk::ClearColorValue{v, v, v, v}});
    }
    // The volume has four slices, so the first four of the six layers go in and the last two are
    // left out. The second copy turns the slices into layers again.
    runtime.CopyImage(array.get(), volume.get());
    runtime.CopyImage(volume.get(), back.get());
    const vk::BufferImageCopy slices{0,  0,        0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                     {}, {8, 8, 4}};
    // Slices start at byte 0 and layers at byte 4096. Each 8x8 slice takes 256 bytes, so both
    // blocks of 1024 bytes stay apart.
    const vk::BufferImageCopy layers{4096, 0,        0, {vk::ImageAspectFlagBits::eColor, 0, 0, 4},
                                     {},   {8, 8, 1}};
    runtime.DownloadImage(volume.get(), &buffer, {&slices, 1});
    runtime.DownloadImage(back.get(), &buffer, {&layers, 1});

    const auto ds = Make(MakeInfo(Format::eD32SfloatS8Uint, 8, 8));
    const auto ds_copy = Make(MakeInfo(Format::eD32SfloatS8Uint, 8, 8));
    // Makes sure the image really has both aspects; without stencil the copy below would not
    // exercise the depth-only choice.
    ASSERT_EQ(ds->aspect_mask, vk::ImageAspectFlagBits::eDepth | vk::ImageAspectFlagBits::eStencil);
    runtime.CopyImage(ds.get(), ds_copy.get());
    runtime.FlushBarriers();
    scheduler.Finish();
    for (u32 z = 0; z < 4; ++z) {
        // Looks at the first byte of each slice and the last byte of each layer. For z = 2 these
        // are bytes 512 and 4863, and both must be 30.
        EXPECT_EQ(buffer.Mapped()[z * 256], (z + 1) * 10) << "slice " << z;
        EXPECT_EQ(buffer.Mapped()[4096 + z * 256 + 255], (z + 1) * 10) << "layer " << z;
    }
}

// ---- random transfers against a CPU model ----

constexpr u64 BufferSize = 16 * 1024;

// A runtime image together with the bytes it should hold. Every operation in the test has to
// change both sides, in the same order.
struct ModelImage {
    std::unique_ptr<Image> image;
    u32 texel;
    // Texels per (mip, layer); multisampled images keep one value per pixel,
    // since every operation on them writes all samples alike.
    std::vector<std::vector<u8>> texels;

    u32 Width(u32 mip) const { return std::max(1u, image->info.size.width >> mip); }
    u32 Height(u32 mip) const { return std::max(1u, image->info.size.height >> mip); }
    u32 Levels() const { return image->info.resources.levels; }
    u32 Layers() const { return image->info.resources.layers; }
    // Subresources are stored level by level with the layers inside: with 2 layers, level 1 layer
    // 0 is entry 2. The loop that fills texels must keep this order.
    std::vector<u8>& At(u32 mip, u32 layer) { return texels[mip * Layers() + layer]; }
    vk::ImageAspectFlags Aspect() const { return image->aspect_mask; }
};

// A rectangle in one subresource, in texels. row_length is the buffer row pitch; 0 means tightly
// packed.
struct Rect {
    u32 mip, layer, x, y, w, h, row_length;
};

// Applies the same random operations to the GPU and to byte arrays, then compares everything. The
// fixture's blit helper draws nothing, so an operation that relies on it would leave the image
// behind its model. That is why colour and depth are exchanged between single-sampled images here.
TEST_F(RuntimeImageFixture, RandomTransfersMatchModel) {
    constexpr int Operations = 10000;
    constexpr int Buffers = 4;
    std::mt19937 rng{4321};
    // Returns 0 to n - 1, so n must be at least 1. Callers add one where a range may consist of a
    // single value.
    const auto pick = [&](u64 n) { return static_cast<u32>(rng() % n); };
    const auto unit_float = [&] {
        // Returns the bits of k / 1024 for k from 0 to 1024. These fractions are exact in a float,
        // for example 512 gives 0.5, so no rounding separates the image from the model.
        return std::bit_cast<u32>(static_cast<float>(pick(1025)) / 1024);
    };

    std::vector<VideoCore::Buffer> buffers;
    std::vector<std::vector<u8>> bytes(Buffers, std::vector<u8>(BufferSize));
    for (int i = 0; i < Buffers; ++i) {
        // The vector may move its elements while it grows. Addresses of buffers are handed to the
        // runtime after this loop, when the vector no longer changes.
        buffers.emplace_back(instance, 0, BufferSize, VideoCore::MemoryType::HostUncached);
        for (u8& b : bytes[i]) {
            b = static_cast<u8>(rng());
        }
        std::memcpy(buffers.back().Mapped().data(), bytes[i].data(), BufferSize);
    }

    // The names index infos and images, so the table below must keep this order. Rgba0 and Rgba1
    // have to stay at 0 and 1, because the copy step finds the partner with s ^ 1.
    enum : u32 { Rgba0, Rgba1, Float4, Red32, Depth, Depth2, Ms0, Ms1, Single, Small, Count };
    const Format rgba = Format::eR8G8B8A8Unorm;
    const ImageInfo infos[Count] = {
        MakeInfo(rgba, 16, 16, 2, 2, 1, ImageType::Color2DArray),
        MakeInfo(rgba, 16, 16, 2, 2, 1, ImageType::Color2DArray),
        MakeInfo(Format::eR32G32B32A32Sfloat, 16, 16),
        MakeInfo(Format::eR32Sfloat, 16, 16),
        MakeInfo(Format::eD32Sfloat, 16, 16),
        MakeInfo(Format::eD32Sfloat, 16, 16),
        MakeInfo(rgba, 16, 16, 1, 1, 4),
        MakeInfo(rgba, 16, 16, 1, 1, 4),
        MakeInfo(rgba, 16, 16),
        MakeInfo(rgba, 8, 8, 1, 2, 1, ImageType::Color2DArray),
    };
    std::vector<ModelImage> images(Count);
    for (u32 i = 0; i < Count; ++i) {
        ModelImage& m = images[i];
        m.image = Make(infos[i]);
        m.texel = vk::blockSize(infos[i].pixel_format);
        for (u32 mip = 0; mip < m.Levels(); ++mip) {
            for (u32 layer = 0; layer < m.Layers(); ++layer) {
                // Starts as zeros, which does not describe the new image yet. The model becomes
                // valid once the first uploads and clears below have run.
                m.texels.emplace_back(m.Width(mip) * m.Height(mip) * m.texel);
            }
        }
    }
    // Depth and its colour partner only ever hold floats in [0, 1], which
    // depth keeps exactly.
    const auto depth_safe = [](u32 i) { return i == Red32 || i == Depth || i == Depth2; };

    const auto random_rect = [&](const ModelImage& m) {
        Rect r{};
        r.mip = pick(m.Levels());
        r.layer = pick(m.Layers());
        r.x = pick(m.Width(r.mip));
        r.y = pick(m.Height(r.mip));
        // The size is drawn from what is left after the origin: with a width of 16 and x = 10, w
        // is 1 to 6, so the rectangle stays inside the level.
        r.w = 1 + pick(m.Width(r.mip) - r.x);
        r.h = 1 + pick(m.Height(r.mip) - r.y);
        // Half of the copies are tight; the others use a pitch of w to w + 4. Vulkan requires a
        // non-zero row length to be at least the copy width.
        r.row_length = pick(2) == 0 ? 0 : r.w + pick(5);
        return r;
    };
    const auto region_of = [](const ModelImage& m, const Rect& r, u64 offset) {
        return vk::BufferImageCopy{offset,
                                   r.row_length,
                                   0,
                                   {m.Aspect(), r.mip, r.layer, 1},
                                   {static_cast<s32>(r.x), static_cast<s32>(r.y), 0},
                                   {r.w, r.h, 1}};
    };
    // Calls fn(texel offset in the subresource, byte offset from the copy's
    // first buffer byte) for every texel of the rectangle.
    const auto for_texels = [](const ModelImage& m, const Rect& r, auto&& fn) {
        const u32 row = r.row_length != 0 ? r.row_length : r.w;
        for (u32 y = 0; y < r.h; ++y) {
            for (u32 x = 0; x < r.w; ++x) {
                // The image offset steps by the level's full width and the buffer offset by the
                // row pitch. With w = 3, a pitch of 5 and 4-byte texels, the second row starts at
                // buffer byte 20, and bytes 12 to 19 are a gap that fn is not called for.
                fn(((r.y + y) * m.Width(r.mip) + r.x + x) * m.texel, (y * row + x) * m.texel);
            }
        }
    };
    // Offset and size must be multiples of 4, as Vulkan requires for fills and as the loop over
    // whole words assumes.
    const auto fill = [&](int b, u64 offset, u64 size, u32 value) {
        runtime.FillBuffer(&buffers[b], offset, size, value);
        for (u64 o = 0; o < size; o += 4) {
            std::memcpy(bytes[b].data() + offset + o, &value, 4);
        }
    };
    const auto upload = [&](u32 i, const Rect& r, int b, u64 offset) {
        ModelImage& m = images[i];
        const vk::BufferImageCopy copy = region_of(m, r, offset);
        runtime.UploadImage(m.image.get(), &buffers[b], {&copy, 1});
        std::vector<u8>& sub = m.At(r.mip, r.layer);
        // The model copies from bytes as they are at this point in the sequence. Later buffer
        // writes must not affect this upload, and the GPU side has to reach the same result
        // through its barriers.
        for_texels(m, r, [&](u32 t, u64 o) {
            std::memcpy(sub.data() + t, bytes[b].data() + offset + o, m.texel);
        });
    };
    // Replaces all levels and layers, so the two images must have the same shape and texel size,
    // as Ms0 and Single do.
    const auto copy_all = [&](u32 s, u32 d) { images[d].texels = images[s].texels; };
    const auto clear = [&](u32 i) {
        ModelImage& m = images[i];
        const u32 mip = pick(m.Levels());
        const u32 layer = pick(m.Layers());
        // The extent is drawn from the levels and layers that remain after the base, so there is
        // at least one of each and the range does not leave the image.
        const SubresourceRange range{{static_cast<u16>(mip), static_cast<u16>(layer)},
                                     {static_cast<u16>(1 + pick(m.Levels() - mip)),
                                      static_cast<u16>(1 + pick(m.Layers() - layer))}};
        u8 value[16];
        vk::ClearColorValue color;
        if (m.texel == 4 && infos[i].pixel_format == rgba) {
            for (int c = 0; c < 4; ++c) {
                value[c] = static_cast<u8>(rng());
                // Dividing by 255 gives a value that the 8-bit format turns back into the same
                // byte.
                color.float32[c] = value[c] / 255.0f;
            }
        } else {
            for (int c = 0; c < 4; ++c) {
                const u32 bits =
                    depth_safe(i)
                        ? unit_float()
                        : std::bit_cast<u32>(static_cast<float>(s32(rng() % 2001) - 1000) / 8.0f);
                color.float32[c] = std::bit_cast<float>(bits);
                std::memcpy(value + 4 * c, &bits, 4);
            }
        }
        runtime.ClearImage(m.image.get(), range, vk::ClearValue{color});
        for (u32 l = range.base.level; l < range.base.level + range.extent.levels; ++l) {
            for (u32 y = range.base.layer; y < range.base.layer + range.extent.layers; ++y) {
                std::vector<u8>& sub = m.At(l, y);
                for (std::size_t t = 0; t < sub.size(); t += m.texel) {
                    // Copies one texel: the first 4 bytes of value for one-channel and 8-bit
                    // images, all 16 for the four-float image.
                    std::memcpy(sub.data() + t, value, m.texel);
                }
            }
        }
    };

    // Known contents first.
    for (u32 i = 0; i < Count; ++i) {
        ModelImage& m = images[i];
        // Vulkan copies between buffers and images need a single sample, so the multisampled
        // images get their first contents from a clear.
        if (infos[i].num_samples > 1) {
            clear(i); // one level and layer: always the whole image
            continue;
        }
        for (u32 mip = 0; mip < m.Levels(); ++mip) {
            for (u32 layer = 0; layer < m.Layers(); ++layer) {
                const Rect r{mip, layer, 0, 0, m.Width(mip), m.Height(mip), 0};
                if (depth_safe(i)) {
                    // Buffer 0 holds random bytes, which may not be valid depth values. The fill
                    // puts one float in [0, 1] over the whole level, 1024 bytes for 16x16, before
                    // the upload reads it.
                    fill(0, 0, m.Width(mip) * m.Height(mip) * 4, unit_float());
                }
                upload(i, r, 0, 0);
            }
        }
    }

    const u32 uploadable[] = {Rgba0, Rgba1, Float4, Red32, Depth, Depth2, Single, Small};
    // Depth and Depth2 are missing because clear builds a colour value. The multisampled images
    // are here and not in the list above, since buffers cannot reach them.
    const u32 clearable[] = {Rgba0, Rgba1, Float4, Red32, Ms0, Ms1, Single, Small};
    const u32 epoch = runtime.FlushEpoch();
    const u64 transits = ZarnStats::fh3_transits.load();
    // Counts per kind for the summary line. Depth copies use index 11 and come last in the
    // printout, although their branch is not the last.
    int kinds[12] = {};
    for (int op = 0; op < Operations; ++op) {
        // The thresholds are running percentages: below 25 is an upload, 25 to 44 a download, 45
        // to 59 a clear. Changing one shifts the share of its neighbour.
        const u32 kind = pick(100);
        if (kind < 25) { // upload
            const u32 i = uploadable[pick(std::size(uploadable))];
            const ModelImage& m = images[i];
            const Rect r = random_rect(m);
            const int b = static_cast<int>(pick(Buffers));
            const u64 size = Vulkan::BufferImageCopySize(region_of(m, r, 0), infos[i].pixel_format);
            // The offset is a multiple of the texel size, as Vulkan requires. A full tight Float4
            // level takes 4096 bytes, leaving (16384 - 4096) / 16 + 1 = 769 choices, the last at
            // byte 12288, so the copy ends exactly at the buffer's end.
            const u64 offset = u64{pick((BufferSize - size) / m.texel + 1)} * m.texel;
            if (depth_safe(i)) {
                // Covers the very bytes the upload will read, so depth-safe images receive floats
                // in [0, 1] whatever the buffer held before. It also puts a fill directly in front
                // of a read of the same bytes.
                fill(b, offset, size, unit_float());
            }
            upload(i, r, b, offset);
            ++kinds[0];
        } else if (kind < 45) { // download
            const u32 i = uploadable[pick(std::size(uploadable))];
            ModelImage& m = images[i];
            const Rect r = random_rect(m);
            const int b = static_cast<int>(pick(Buffers));
            const vk::BufferImageCopy probe = region_of(m, r, 0);
            const u64 size = Vulkan::BufferImageCopySize(probe, infos[i].pixel_format);
            const u64 offset = u64{pick((BufferSize - size) / m.texel + 1)} * m.texel;
            const vk::BufferImageCopy copy = region_of(m, r, offset);
            runtime.DownloadImage(m.image.get(), &buffers[b], {&copy, 1});
            const std::vector<u8>& sub = m.At(r.mip, r.layer);
            // Bytes between the rows are not written by the download, so the model keeps its old
            // ones and the final comparison would notice any overrun.
            for_texels(m, r, [&](u32 t, u64 o) {
                std::memcpy(bytes[b].data() + offset + o, sub.data() + t, m.texel);
            });
            ++kinds[1];
        } else if (kind < 60) { // clear
            clear(clearable[pick(std::size(clearable))]);
            ++kinds[2];
        } else if (kind < 68) { // whole-image copies
            const u32 s = pick(2) == 0 ? Rgba0 : Rgba1;
            runtime.CopyImage(images[s].image.get(), images[s ^ 1].image.get());
            copy_all(s, s ^ 1);
            ++kinds[3];
        } else if (kind < 72) { // multisampled copies
            const u32 s = pick(2) == 0 ? Ms0 : Ms1;
            const u32 d = s == Ms0 ? Ms1 : Ms0;
            runtime.CopyImage(images[s].image.get(), images[d].image.get());
            copy_all(s, d);
            ++kinds[4];
        } else if (kind < 78) { // resolves
            const u32 s = pick(2) == 0 ? Ms0 : Ms1;
            const SubresourceRange range{};
            runtime.ResolveImage(images[s].image.get(), images[Single].image.get(), range, range);
            copy_all(s, Single);
            ++kinds[5];
        } else if (kind < 82) { // a small image into the second level
            // Level 1 of the 16x16 image is 8x8, the size of Small. One call copies both layers,
            // and level 0 stays as it was.
            runtime.CopyMip(images[Small].image.get(), images[Rgba0].image.get(), 1, 0);
            for (u32 layer = 0; layer < 2; ++layer) {
                images[Rgba0].At(1, layer) = images[Small].At(0, layer);
            }
            ++kinds[6];
        } else if (kind < 85) { // alias copy of level 0
            runtime.CopyAliasImage(images[Rgba1].image.get(), images[Rgba0].image.get(),
                                   {16, 16, 1});
            for (u32 layer = 0; layer < 2; ++layer) {
                // Level 0 of both layers is replaced and level 1 keeps its contents, so copy_all
                // would be wrong here.
                images[Rgba0].At(0, layer) = images[Rgba1].At(0, layer);
            }
            ++kinds[7];
        } else if (kind < 86) { // colour to depth and back through scratch memory
            // Works in both directions because both formats hold 32-bit floats and the contents
            // stay within [0, 1].
            const u32 s = pick(2) == 0 ? Red32 : Depth;
            const u32 d = s == Red32 ? Depth : Red32;
            runtime.CopyColorAndDepth(images[s].image.get(), images[d].image.get());
            copy_all(s, d);
            ++kinds[8];
        } else if (kind < 88) { // depth to depth
            const u32 s = pick(2) == 0 ? Depth : Depth2;
            const u32 d = s == Depth ? Depth2 : Depth;
            runtime.CopyDepthStencil(images[s].image.get(), images[d].image.get(), {});
            copy_all(s, d);
            ++kinds[11];
        } else if (kind < 94) { // buffer copies
            const int s = static_cast<int>(pick(Buffers));
            // The added 1 to 3 picks a buffer other than s: s = 2 with a pick of 2 gives 5 % 4 =
            // 1. Source and destination ranges may not overlap in a Vulkan buffer copy, and the
            // same holds for memcpy in the model.
            const int d = (s + 1 + static_cast<int>(pick(Buffers - 1))) % Buffers;
            const u64 size = 1 + pick(512);
            // Neither size nor offsets are aligned, which buffer copies allow. This gives the
            // range tracking odd boundaries to deal with.
            const vk::BufferCopy copy{pick(BufferSize - size + 1), pick(BufferSize - size + 1),
                                      size};
            runtime.CopyBuffer(&buffers[s], &buffers[d], {&copy, 1});
            std::memcpy(bytes[d].data() + copy.dstOffset, bytes[s].data() + copy.srcOffset, size);
            ++kinds[9];
        } else { // fills
            // The highest offset is 4031 * 4 = 16124 and the largest fill is 256 bytes, so the end
            // is at most 16380 and stays inside the buffer.
            const u64 offset = u64{pick(BufferSize / 4 - 64)} * 4;
            fill(static_cast<int>(pick(Buffers)), offset, (1 + pick(64)) * 4,
                 static_cast<u32>(rng()));
            ++kinds[10];
        }
        // Submits about 25 times over the run, so conflicts are tested both within a batch and
        // across submissions. The queued barriers are recorded before the batch is sent.
        if (pick(400) == 0) {
            runtime.FlushBarriers();
            scheduler.Flush();
        }
    }
    runtime.FlushBarriers();
    // Mapped memory may be compared only after this wait, since until then the GPU can still be
    // writing to it.
    scheduler.Finish();
    std::printf("%d transfers over %d buffers and %d images: %u barriers, %llu image "
                "transitions\n",
                Operations, Buffers, static_cast<int>(Count), runtime.FlushEpoch() - epoch,
                static_cast<unsigned long long>(ZarnStats::fh3_transits.load() - transits));
    std::printf("uploads %d, downloads %d, clears %d, copies %d, multisampled copies %d, "
                "resolves %d, mip copies %d, alias copies %d, colour/depth %d, buffer copies %d, "
                "fills %d, depth copies %d\n",
                kinds[0], kinds[1], kinds[2], kinds[3], kinds[4], kinds[5], kinds[6], kinds[7],
                kinds[8], kinds[9], kinds[10], kinds[11]);
    for (int b = 0; b < Buffers; ++b) {
        EXPECT_EQ(std::memcmp(buffers[b].Mapped().data(), bytes[b].data(), BufferSize), 0)
            << "buffer " << b;
    }

    // Every image read back through the runtime; multisampled ones through
    // a resolve.
    VideoCore::Buffer readback{instance, 0, BufferSize, VideoCore::MemoryType::HostUncached};
    for (u32 i = 0; i < Count; ++i) {
        ModelImage* m = &images[i];
        if (infos[i].num_samples > 1) {
            const SubresourceRange range{};
            // The resolve overwrites Single, so its model is updated as well. Single comes after
            // both multisampled images in the enum, and its own turn compares it with what the
            // last resolve left there.
            runtime.ResolveImage(m->image.get(), images[Single].image.get(), range, range);
            copy_all(i, Single);
            m = &images[Single];
        }
        std::vector<vk::BufferImageCopy> copies;
        u64 offset = 0;
        for (u32 mip = 0; mip < m->Levels(); ++mip) {
            for (u32 layer = 0; layer < m->Layers(); ++layer) {
                const Rect r{mip, layer, 0, 0, m->Width(mip), m->Height(mip), 0};
                // All subresources go into one download, packed one after the other. For Rgba0 the
                // offsets are 0, 1024, 2048 and 2304.
                copies.push_back(region_of(*m, r, offset));
                offset += m->At(mip, layer).size();
            }
        }
        runtime.DownloadImage(m->image.get(), &readback, copies);
        runtime.FlushBarriers();
        scheduler.Finish();
        // The second pass must visit levels and layers in the same order as the first, since it
        // recomputes the offsets instead of storing them.
        offset = 0;
        for (u32 mip = 0; mip < m->Levels(); ++mip) {
            for (u32 layer = 0; layer < m->Layers(); ++layer) {
                const std::vector<u8>& sub = m->At(mip, layer);
                EXPECT_EQ(std::memcmp(readback.Mapped().data() + offset, sub.data(), sub.size()), 0)
                    << "image " << i << " mip " << mip << " layer " << layer;
                offset += sub.size();
            }
        }
    }
}

} // namespace
