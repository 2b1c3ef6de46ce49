// A guest display buffer reaches the screen through the real presenter and
// the real texture cache: the buffer lies in guest memory the runtime maps,
// tiled as the guest tiles it or linear; the window, read back from the X
// screen, shows it; a CPU write through a real write fault re-uploads it
// once, and an unchanged frame uploads nothing. The cache watches the
// buffer's address.
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/videoout/buffer.h"
#include "gpu/window/overlay_port.h"
#include "gpu/window/window.h"
#include "runtime/fault.h"
#include "runtime/runtime.h"
#include "texture_cache_fixture.h"
#include "ui/zarn_overlay.h"
#include "ui/zarn_overlay_port.h"
#include "settings/zarn_settings.h"
#include "video_core/draw/pipelines/startup.h"
#include "video_core/present/presenter.h"
#include "video_core/upscale/temporal_upscaler.h"
#include "x11_capture.h"
#include "ui/zarn_presenter_port.h"

namespace {

using namespace std::chrono_literals;
using Libraries::VideoOut::BufferAttributeGroup;
using Libraries::VideoOut::PixelFormat;
using TextureTest::CacheSet;
using TextureTest::GuestMemory;

constexpr u64 DisplayAddress = guest_range_start + 0x8000000;
// At four bytes a pixel the linear picture takes 3,686,400 bytes and has to fit the 4 MiB that
// both the guest memory and the GPU mapping cover. Enlarging it means enlarging both.
constexpr u32 Width = 1280;
constexpr u32 Height = 720;
constexpr u64 Page = 4096;

// Meets the presenter's interface without building a pipeline: the warm-up claims to have started,
// and its progress callback is never called.
class NoPipelines final : public Vulkan::PipelineStartUp {
  public:
    void StartOnDemand() override {}
    bool StartBackgroundWarmUp() override { return true; }
    void WarmUp(const WarmUpProgress&) override {}
};

class NoUpscaler final : public Vulkan::TemporalUpscaler {
  public:
    // Returning false with Display untouched means no upscaled picture replaces the guest's
    // buffer.
    bool DisplayOverride(u64, Display&) override { return false; }
};

VideoCore::TextureCacheOptions Watching(u64 address) {
    VideoCore::TextureCacheOptions options;
    options.watch_address = address;
    return options;
}

// Stands in for the full rasterizer with a real cache set, built from the instance, scheduler and
// runtime that the presenter hands to its factory. The getters return references to members, valid
// only as long as this object lives.
class CacheRasterizer final : public Vulkan::PresenterRasterizer {
  public:
    CacheRasterizer(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                    Vulkan::Runtime& runtime)
        : caches{instance, scheduler, runtime, Watching(DisplayAddress), false} {
        // Announces the buffer's range as GPU-mapped at construction, ahead of the first frame.
        caches.pages.OnGpuMap(DisplayAddress, 4 * 1024 * 1024);
    }
    VideoCore::TextureCache& GetTextureCache() override { return caches.textures; }
    Vulkan::PipelineStartUp& GetPipelineCache() override { return pipelines; }
    Vulkan::TemporalUpscaler& GetTemporalUpscaler() override { return upscaler; }

    CacheSet caches;
    NoPipelines pipelines;
    NoUpscaler upscaler;
};

struct Rgb {
    int r, g, b;
};

// Eight blocks of 320 x 360 in colours an sRGB round trip keeps.
constexpr Rgb Blocks[8] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},   {255, 255, 255},
                           {255, 255, 0}, {0, 255, 255}, {255, 0, 255}, {0, 0, 0}};

u32 Texel(const Rgb& c) {
    // Red goes in the lowest byte, so yellow {255, 255, 0} packs to 0xFF00FFFF and lies in
    // little-endian memory as R, G, B, A.
    return u32(c.r) | (u32(c.g) << 8) | (u32(c.b) << 16) | (0xFFu << 24);
}

std::vector<u8> BlockPicture() {
    std::vector<u8> bytes(std::size_t{Width} * Height * 4);
    for (u32 y = 0; y < Height; ++y) {
        for (u32 x = 0; x < Width; ++x) {
            // Four blocks to a row: pixel (700, 400) gives 1 * 4 + 2 = 6, which is magenta.
            const u32 v = Texel(Blocks[(y / 360) * 4 + x / 320]);
            std::memcpy(&bytes[(std::size_t{y} * Width + x) * 4], &v, 4);
        }
    }
    return bytes;
}

// Allows 8 steps in each channel for rounding on the way to the screen. Any two block colours
// differ by 255 in at least one channel, so the slack cannot confuse them.
bool Near(const Rgb& a, const Rgb& b) {
    return std::abs(a.r - b.r) <= 8 && std::abs(a.g - b.g) <= 8 && std::abs(a.b - b.b) <= 8;
}

class DisplayWindowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Runs once, before any test, because the write fault that the test provokes needs its
        // handler in place.
        runtime_fault_install();
        gpu_enabled = true;
    }
    void SetUp() override {
        ZarnSettings::Values& settings = ZarnSettings::Get();
        // Sharpening and upscaling would alter the pixels that are compared later, so both are
        // off.
        settings.fsr1 = false;
        settings.rcas = false;
        settings.frames_queued = 1;
        settings.vsync = true;
        Frontend::SetOverlayPort(ZarnOverlay::Port());
        window = std::make_unique<Frontend::WindowSDL>(640, 360, "display buffer test");
        Pump(200ms);
        Vulkan::SetPresenterOverlay(ZarnOverlay::PresenterPort());
        presenter = std::make_unique<Vulkan::Presenter>(
            *window, nullptr,
            [this](const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                   Vulkan::Runtime& runtime, AmdGpu::Liverpool*, const Vulkan::DrawPathStartup&) {
                auto made = std::make_unique<CacheRasterizer>(instance, scheduler, runtime);
                // The presenter takes ownership of the rasterizer; the fixture keeps only a plain
                // pointer to reach its caches and counters.
                rasterizer = made.get();
                return made;
            },
            Vulkan::ReadPresenterOptions());
    }
    void TearDown() override {
        // The presenter was built on a reference to the window, so it has to go first. The
        // rasterizer pointer dangles from here on.
        presenter.reset();
        window.reset();
        Frontend::SetOverlayPort({});
    }

    void Pump(std::chrono::milliseconds duration) {
        const auto until = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < until) {
            // Events are handled throughout the wait, so the window stays responsive where a plain
            // sleep would starve it.
            window->PollEvents();
            std::this_thread::sleep_for(5ms);
        }
    }

    static BufferAttributeGroup Attribute(bool tiled) {
        BufferAttributeGroup group{};
        group.is_occupied = true;
        group.attrib.pixel_format = PixelFormat::A8B8G8R8Srgb;
        // In this field 0 means tiled and 1 linear.
        group.attrib.tiling_mode = tiled ? 0 : 1;
        group.attrib.width = Width;
        group.attrib.height = Height;
        // A pitch equal to the width leaves no padding between rows, so BlockPicture can be copied
        // in as it is for the linear case.
        group.attrib.pitch_in_pixel = Width;
        return group;
    }

    // The frame is on screen once a few vblanks have passed.
    X11Capture::Image Flip(const BufferAttributeGroup& group) {
        presenter->Present(presenter->PrepareFrame(group, DisplayAddress), false);
        Pump(150ms);
        // A failed capture becomes an empty image, which the width checks report.
        return X11Capture::CaptureWindow(reinterpret_cast<unsigned long>(window->GetWindowHandle()))
            .value_or(X11Capture::Image{});
    }

    static Rgb PixelAt(const X11Capture::Image& shot, u32 x, u32 y) {
        // No bounds check here: the caller must know that the capture has the expected size.
        const u8* p = &shot.rgba[(std::size_t{y} * shot.width + x) * 4];
        return {p[0], p[1], p[2]};
    }

    // Each block's centre, at the window's half scale.
    static void ExpectBlocks(const X11Capture::Image& shot, const char* what) {
        // A failed ASSERT leaves this helper before any pixel of a wrongly sized capture is read,
        // but does not end the calling test.
        ASSERT_EQ(shot.width, 640u) << what;
        for (u32 i = 0; i < 8; ++i) {
            // Block 6 is sampled at (400, 270), which is guest pixel (800, 540) at half scale.
            // Centres stay clear of the blended edges.
            const u32 x = (i % 4) * 160 + 80;
            const u32 y = (i / 4) * 180 + 90;
            const Rgb got = PixelAt(shot, x, y);
            EXPECT_TRUE(Near(got, Blocks[i]))
                << what << " block " << i << ": " << got.r << "," << got.g << "," << got.b;
        }
    }

    std::unique_ptr<Frontend::WindowSDL> window;
    std::unique_ptr<Vulkan::Presenter> presenter;
    CacheRasterizer* rasterizer = nullptr;
};

// A tiled and a linear display buffer are shown where the fit puts them.
// Then a CPU write over the first rows faults once, the next frame uploads
// the buffer once (one watch line) and shows the change, and a frame after
// it uploads nothing.
TEST_F(DisplayWindowTest, GuestDisplayBufferReachesTheScreenAndFollowsCpuWrites) {
    GuestMemory guest{DisplayAddress, 4 * 1024 * 1024};
    ASSERT_NE(rasterizer, nullptr);
    VideoCore::GuestTextureCache& cache = rasterizer->caches.textures;
    const std::vector<u8> picture = BlockPicture();
    for (const bool tiled : {true, false}) {
        const BufferAttributeGroup group = Attribute(tiled);
        const VideoCore::ImageInfo info = cache.DisplayBufferInfo(group, DisplayAddress);
        // The tiler works from info, so a wrong tiling flag must stop the test before it garbles
        // the picture.
        ASSERT_EQ(bool(info.props.is_tiled), tiled);
        const std::vector<u8> bytes = tiled ? TextureTest::Tiled(info, picture) : picture;
        std::memcpy(guest.Bytes(), bytes.data(), bytes.size());
        ExpectBlocks(Flip(group), tiled ? "tiled" : "linear");
        if (tiled) {
            // The tiled image leaves the screen's way.
            cache.UnmapMemory(DisplayAddress, Page);
        }
    }

    // The linear buffer: its first 32 rows turn black.
    const BufferAttributeGroup group = Attribute(false);
    ::testing::internal::CaptureStdout();
    // Both counters are running totals, so the test compares differences.
    const u64 uploaded = ZarnStats::image_upload_bytes.load();
    const u64 faults = rasterizer->caches.rasterizer.write_faults.load();
    std::thread writer{[&] {
        // The alternate signal stack belongs to a thread, so this new thread needs its own before
        // its first write faults.
        platform::ensure_alt_stack();
        // 1280 * 4 * 32 is 163,840 bytes, or 40 pages, yet one fault is expected: the first must
        // open the rest of the range to writes.
        std::memset(guest.Bytes(), 0, std::size_t{Width} * 4 * 32);
    }};
    writer.join();
    EXPECT_EQ(rasterizer->caches.rasterizer.write_faults.load() - faults, 1u);
    const X11Capture::Image changed = Flip(group);
    const X11Capture::Image unchanged = Flip(group);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const u64 size = std::size_t{Width} * Height * 4;
    // Two flips but the size of one picture: the first uploads the whole buffer, not just the
    // changed rows, and the second nothing.
    EXPECT_EQ(ZarnStats::image_upload_bytes.load() - uploaded, size);
    EXPECT_EQ(CacheTest::Count(out, "fhmox: watch refresh from guest memory image "), 1u) << out;
    ASSERT_EQ(changed.width, 640u);
    // Guest row 32 lands on window row 16, so row 4 lies in the black strip and row 40 still shows
    // the red block.
    EXPECT_TRUE(Near(PixelAt(changed, 80, 4), Rgb{0, 0, 0}));
    EXPECT_TRUE(Near(PixelAt(changed, 80, 40), Blocks[0]));
    EXPECT_TRUE(Near(PixelAt(unchanged, 80, 4), Rgb{0, 0, 0}));
    // The lowest sample row is 90, well below the strip, so all eight blocks must still match.
    ExpectBlocks(unchanged, "after the write");
    // Drops the cached image while the guest memory under it still exists; guest is released when
    // the test body ends.
    cache.UnmapMemory(DisplayAddress, size);
}

} // namespace
