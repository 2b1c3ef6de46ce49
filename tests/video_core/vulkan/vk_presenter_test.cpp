// The presenter on an SDL window under Xvfb, with a test rasterizer whose
// temporal upscaler supplies a known picture for one display address. What
// reaches the window is read back from the X screen.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/log.h"
#include "core/libraries/videoout/buffer.h"
#include "gpu/window/window.h"
#include "gpu/window/overlay_port.h"
#include "ui/zarn_overlay.h"
#include "ui/zarn_overlay_port.h"
#include "settings/zarn_settings.h"
#include "amdgpu/color_buffer.h"
#include "video_core/draw/pipelines/startup.h"
#include "video_core/present/presenter.h"
#include "video_core/upscale/temporal_upscaler.h"
#include "video_core/texture_cache/texture_cache.h"
#include "x11_capture.h"
#include "ui/zarn_presenter_port.h"

// The buffer cache owns the buffer objects; none exists here and no buffer
// goes through the transfer runtime.
vk::Buffer Vulkan::RuntimeBufferHandle(const VideoCore::Buffer&) {
    // The definition satisfies the linker. Aborting stops the run at an unexpected call instead of
    // letting an invalid handle travel on into Vulkan.
    std::abort();
}

namespace {

using Libraries::VideoOut::BufferAttributeGroup;
using Libraries::VideoOut::PixelFormat;
namespace fs = std::filesystem;

// TestUpscaler answers for this address alone; a flip of another address goes on to the texture
// cache.
constexpr u64 DisplayAddress = 0x7f0000000ULL;

// The presenters of these tests dump here.
const fs::path scratch_dir = [] {
    // The process id keeps test processes that run at the same time out of each other's dumps. The
    // initialiser runs before main, so the directory exists when the first test starts.
    const fs::path dir = fs::temp_directory_path() / ("zarn_presenter_" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir;
}();
// Removes the scratch directory at process exit. The object is defined after scratch_dir and is
// therefore destroyed before it, so the path is still valid in the destructor.
struct ScratchCleanup {
    ~ScratchCleanup() {
        // The overload with an error code reports failure without throwing; an exception leaving a
        // destructor would end the process.
        std::error_code ignored;
        fs::remove_all(scratch_dir, ignored);
    }
} scratch_cleanup;

// Dumps are numbered per process; the tests that dump count along.
int next_dump_index = 0;

// Builds the file name expected for the next dump: tag "output" with index 0 at 160x90 gives
// "output_000_160x90.raw". It reads the index at the time of the call, so a test increments
// next_dump_index after it has formed the names it needs.
std::string DumpName(const char* tag, u32 width, u32 height) {
    char name[64];
    std::snprintf(name, sizeof(name), "%s_%03d_%ux%u.raw", tag, next_dump_index, width, height);
    return name;
}

// Dumps are written on the scheduler's priority thread once the GPU is done.
std::vector<u8> WaitForDump(const fs::path& path, u64 size) {
    // Polls for about three seconds. It waits for the full size and not just for the file, because
    // the writer thread may have created the file without having finished it.
    for (int i = 0; i < 300 && !(fs::exists(path) && fs::file_size(path) == size); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Stays empty when the file did not arrive in time or has another size, so callers check the
    // size before they index the bytes.
    std::vector<u8> bytes;
    if (fs::exists(path) && fs::file_size(path) == size) {
        bytes.resize(size);
        std::ifstream{path, std::ios::binary}.read(reinterpret_cast<char*>(bytes.data()),
                                                   static_cast<std::streamsize>(size));
    }
    return bytes;
}

// Stands in for the draw path: only the upscaler's display image is real.
class TestUpscaler final : public Vulkan::TemporalUpscaler {
  public:
    // Both references are kept, so the instance and the scheduler have to outlive this object.
    TestUpscaler(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_)
        : instance{instance_}, scheduler{scheduler_} {}
    // The presenter has waited for the GPU and reset its command buffers
    // before it destroys the rasterizer: nothing may be submitted here.
    ~TestUpscaler() override { Release(false); }

    // texels: one 32-bit word per pixel in the format's own packing.
    void SetPicture(vk::Format format_, u32 width_, u32 height_, const std::vector<u32>& texels) {
        // Recorded commands may still use the old image and buffer, so they are released after a
        // wait. On the first call there is no image and Release returns at once.
        Release(true);
        format = format_;
        width = width_;
        height = height_;
        auto* allocator = instance.GetAllocator();
        // The mutable format flag allows views in a format other than the image's own. Transfer
        // destination is needed for the copy in DisplayOverride and sampled for reading the
        // picture.
        const vk::ImageCreateInfo image_ci{vk::ImageCreateFlagBits::eMutableFormat,
                                           vk::ImageType::e2D,
                                           format,
                                           {width, height, 1},
                                           1,
                                           1,
                                           vk::SampleCountFlagBits::e1,
                                           vk::ImageTiling::eOptimal,
                                           vk::ImageUsageFlagBits::eSampled |
                                               vk::ImageUsageFlagBits::eTransferDst |
                                               vk::ImageUsageFlagBits::eColorAttachment,
                                           vk::SharingMode::eExclusive};
        // A failed assertion here leaves SetPicture but not the test that called it; the test goes
        // on, already marked as failed.
        ASSERT_EQ(allocator->CreateImage(image_ci, VideoCore::MemoryType::DeviceLocal, &image,
                                         &image_allocation),
                  vk::Result::eSuccess);
        const vk::BufferCreateInfo buffer_ci{{},
                                             texels.size() * 4,
                                             vk::BufferUsageFlagBits::eTransferSrc,
                                             vk::SharingMode::eExclusive};
        ASSERT_EQ(allocator->CreateBuffer(buffer_ci, VideoCore::MemoryType::HostUncached, &buffer,
                                          &buffer_allocation),
                  vk::Result::eSuccess);
        // Writes through the allocation's host mapping. The texels must number width times height,
        // because the later copy reads that many words from the buffer.
        std::memcpy(allocator->GetInfo(buffer_allocation).mapped, texels.data(), texels.size() * 4);
        // Needed when the chosen memory is not host coherent: without a flush the GPU might not
        // see the words just written.
        ASSERT_EQ(allocator->Flush(buffer_allocation, 0, VK_WHOLE_SIZE), vk::Result::eSuccess);
    }

    // Redraws the picture every frame, as the upscaler renders its image, and
    // leaves it in the general layout as a colour-attachment write.
    bool DisplayOverride(u64 address, Display& display) override {
        // Counts misses as well as hits, so a test can tell that the presenter asked here before
        // it turned to the texture cache.
        ++lookups;
        // A miss leaves the display structure untouched. It also covers the time before SetPicture
        // has been called, when there is no image to offer.
        if (address != DisplayAddress || !image) {
            return false;
        }
        // The handles and the size are captured by value, so the recorded function does not depend
        // on this object's members when it runs.
        scheduler.Record([image = image, buffer = buffer, width = width,
                          height = height](vk::CommandBuffer cmdbuf) {
            // The undefined old layout discards the previous contents, which is fine because the
            // copy rewrites the whole image. All commands as the source stage makes the copy wait
            // for an earlier frame that may still be sampling the image.
            const vk::ImageMemoryBarrier2 to_copy = Vulkan::ColorBarrier(
                image, vk::PipelineStageFlagBits2::eAllCommands, {},
                vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferWrite,
                vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal);
            cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_copy});
            // A row length and an image height of zero mean tightly packed rows, which is how the
            // texels were laid out.
            const vk::BufferImageCopy copy{
                0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {width, height, 1}};
            cmdbuf.copyBufferToImage(buffer, image, vk::ImageLayout::eTransferDstOptimal, copy);
            // Describes the state a rendered image would be left in. The copy's write is made
            // available to the colour attachment stage, so a reader that waits for that stage and
            // access also waits for this copy.
            const vk::ImageMemoryBarrier2 drawn = Vulkan::ColorBarrier(
                image, vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferWrite,
                vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                vk::AccessFlagBits2::eColorAttachmentWrite, vk::ImageLayout::eTransferDstOptimal,
                vk::ImageLayout::eGeneral);
            cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, drawn});
        });
        display.image = image;
        display.format = format;
        display.width = width;
        display.height = height;
        return true;
    }

    std::atomic<u32> lookups{0};

  private:
    // The image handle doubles as the flag for both resources, so a call without an image does
    // nothing. Replacing a picture passes true to wait for the GPU; the destructor passes false.
    void Release(bool wait) {
        if (!image) {
            return;
        }
        if (wait) {
            scheduler.Finish();
        }
        instance.GetAllocator()->DestroyImage(image, image_allocation);
        instance.GetAllocator()->DestroyBuffer(buffer, buffer_allocation);
        // Clearing the handle keeps a second Release, for example the destructor's, from
        // destroying the same resources again.
        image = vk::Image{};
    }

    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
    vk::Format format{};
    u32 width = 0, height = 0;
    vk::Image image;
    Vulkan::Allocation image_allocation = nullptr;
    vk::Buffer buffer;
    Vulkan::Allocation buffer_allocation = nullptr;
};

// Does no pipeline work; it notes the order of the start-up calls so that a test can compare the
// whole sequence.
class TestPipelineCache final : public Vulkan::PipelineStartUp {
  public:
    void StartOnDemand() override { calls.push_back("on demand"); }
    // A false result tells the presenter that nothing runs in the background, and
    // PipelineStartModes then expects a synchronous warm-up to follow.
    bool StartBackgroundWarmUp() override {
        calls.push_back("background");
        return background_starts;
    }
    void WarmUp(const WarmUpProgress& progress) override {
        calls.push_back("warm up");
        // The hook is optional. Without one the warm-up returns at once and reports no progress.
        if (warm_up) {
            warm_up(progress);
        }
    }

    std::vector<std::string> calls;
    // To matter for start-up it has to be changed in Start's configure function, since the
    // presenter makes these calls while it is being constructed.
    bool background_starts = true;
    std::function<void(const WarmUpProgress&)> warm_up;
};

// Display buffers as a cache would mirror them: one image per address whose
// "guest contents" are a flat colour, written again on every update.
class TestTextureCache final : public VideoCore::TextureCache {
  public:
    TestTextureCache(const Vulkan::Instance& instance_, Vulkan::Runtime& runtime_)
        : instance{instance_}, runtime{runtime_} {}
    // Views are kept until the cache goes, not destroyed after each flip, because submitted
    // commands may still refer to them.
    ~TestTextureCache() override {
        for (const vk::ImageView view : views) {
            instance.GetDevice().destroyImageView(view);
        }
    }

    // Looks images up by guest address alone, so a flip with another size at a known address gets
    // the image made for the first size. An id is an index into images; nothing is removed, so ids
    // stay valid.
    VideoCore::ImageId FindImage(const ImageDesc& desc, bool exact_format) override {
        EXPECT_FALSE(exact_format);
        EXPECT_EQ(desc.type, BindingType::VideoOut);
        // Stored before the search, so a test sees the description of the current flip even when
        // an existing image is returned.
        last_info = desc.info;
        for (std::size_t i = 0; i < images.size(); ++i) {
            if (images[i]->info.guest_address == desc.info.guest_address) {
                return static_cast<VideoCore::ImageId>(i);
            }
        }
        // Each image has its own allocation, so references to it survive growth of the vector; a
        // test holds on to one across later flips.
        images.push_back(std::make_unique<VideoCore::Image>(instance, desc.info));
        return static_cast<VideoCore::ImageId>(images.size() - 1);
    }
    // Imitates a fresh upload from guest memory by clearing the image to the flat colour. The
    // counter shows that each prepared flip asks for an update instead of reusing old contents.
    void UpdateImage(VideoCore::ImageId image_id) override {
        ++updates;
        VideoCore::Image& image = *images[image_id];
        vk::ClearValue value;
        value.color = vk::ClearColorValue{contents[0], contents[1], contents[2], 1.0f};
        runtime.ClearImage(&image, VideoCore::SubresourceRange{}, value);
    }
    void TouchImage(const VideoCore::Image&) override { ++touches; }
    VideoCore::Image& GetImage(VideoCore::ImageId image_id) override { return *images[image_id]; }
    // Fills in the description from the registered attributes, with four bytes per texel: a pitch
    // of 160 and a height of 90 give 57600 bytes. The format is plain UNORM whatever was
    // registered, so sRGB decoding has to come from the view.
    VideoCore::ImageInfo DisplayBufferInfo(const BufferAttributeGroup& group,
                                           u64 address) override {
        VideoCore::ImageInfo info{};
        info.pixel_format = vk::Format::eR8G8B8A8Unorm;
        info.size.width = group.attrib.width;
        info.size.height = group.attrib.height;
        info.pitch = group.attrib.pitch_in_pixel;
        info.guest_address = address;
        info.guest_size = group.attrib.pitch_in_pixel * group.attrib.height * 4;
        return info;
    }
    // Creates a new view on each call and remembers the request for the test. The view's format
    // may differ from the image's, which is how stored UNORM bytes come to be read as sRGB.
    vk::ImageView FindView(VideoCore::Image& image, const VideoCore::ImageViewInfo& view_info,
                           bool adjust_samples) override {
        EXPECT_TRUE(adjust_samples);
        last_view = view_info;
        // Translates the component codes of the view description. The mapping {4, 5, 6, 1} becomes
        // red, green, blue and a constant one, so the buffer's own alpha is ignored. Codes not
        // listed select alpha.
        const auto swizzle = [](u8 code) {
            switch (code) {
            case 0:
                return vk::ComponentSwizzle::eZero;
            case 1:
                return vk::ComponentSwizzle::eOne;
            case 4:
                return vk::ComponentSwizzle::eR;
            case 5:
                return vk::ComponentSwizzle::eG;
            case 6:
                return vk::ComponentSwizzle::eB;
            default:
                return vk::ComponentSwizzle::eA;
            }
        };
        // Sampled only: the image's other usages (storage) need not hold for
        // the view's format.
        const vk::StructureChain<vk::ImageViewCreateInfo, vk::ImageViewUsageCreateInfo> view_ci{
            {{},
             image.GetImage(),
             vk::ImageViewType::e2D,
             view_info.format,
             {swizzle(view_info.mapping[0]), swizzle(view_info.mapping[1]),
              swizzle(view_info.mapping[2]), swizzle(view_info.mapping[3])},
             {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}},
            {vk::ImageUsageFlagBits::eSampled}};
        // The list exists for the destructor, which has to destroy what was created here.
        views.push_back(
            instance.GetDevice().createImageView(view_ci.get<vk::ImageViewCreateInfo>()).value);
        return views.back();
    }

    // Red, green and blue between 0 and 1. As UNORM bytes these defaults are 51, 102 and 153.
    std::array<float, 3> contents{0.2f, 0.4f, 0.6f};
    std::vector<std::unique_ptr<VideoCore::Image>> images;
    VideoCore::ImageViewInfo last_view{};
    VideoCore::ImageInfo last_info{};
    u32 updates = 0;
    u32 touches = 0;

  private:
    const Vulkan::Instance& instance;
    Vulkan::Runtime& runtime;
    std::vector<vk::ImageView> views;
};

// Bundles the three doubles behind the interface the presenter asks for. The members are public so
// that a test can set pictures and read counters through the fixture's pointer.
class TestRasterizer final : public Vulkan::PresenterRasterizer {
  public:
    TestRasterizer(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                   Vulkan::Runtime& runtime)
        : texture_cache{instance, runtime}, upscaler{instance, scheduler} {}

    VideoCore::TextureCache& GetTextureCache() override { return texture_cache; }
    Vulkan::PipelineStartUp& GetPipelineCache() override { return pipeline_cache; }
    Vulkan::TemporalUpscaler& GetTemporalUpscaler() override { return upscaler; }

    TestTextureCache texture_cache;
    TestPipelineCache pipeline_cache;
    TestUpscaler upscaler;
};

// Signed integers, so that subtracting two channels cannot wrap as unsigned bytes would.
struct Rgb {
    int r, g, b;
};

// Four flat quadrants, none of them dark: red, green / blue, white.
constexpr Rgb Quadrants[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

std::vector<u32> QuadrantPicture(u32 width, u32 height) {
    std::vector<u32> texels(width * height);
    for (u32 y = 0; y < height; ++y) {
        for (u32 x = 0; x < width; ++x) {
            // The lower half adds 2 and the right half adds 1. In a 64x48 picture the pixel (40,
            // 30) is past both middles, 32 and 24, and takes entry 3, white.
            const Rgb& c = Quadrants[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
            // R8G8B8A8: red in the lowest byte.
            texels[y * width + x] = u32(c.r) | (u32(c.g) << 8) | (u32(c.b) << 16) | (0xFFu << 24);
        }
    }
    return texels;
}

// The pitch equals the width, so the described buffer has no padding at the end of its rows.
BufferAttributeGroup Attribute(PixelFormat format, u32 width, u32 height) {
    BufferAttributeGroup group{};
    group.is_occupied = true;
    group.attrib.pixel_format = format;
    group.attrib.width = width;
    group.attrib.height = height;
    group.attrib.pitch_in_pixel = width;
    return group;
}

// Owns the window and the presenter for one test. A test usually calls Start, gives the upscaler a
// picture if it needs one, flips, and then reads back the screen or a dump.
class PresenterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The settings object is shared by the tests in the process, and some of them change it.
        // Setting these values each time keeps one test's choice, such as fsr1, from reaching the
        // next.
        ZarnSettings::Values& settings = ZarnSettings::Get();
        settings.fsr1 = false;
        settings.rcas = true;
        settings.frames_queued = 1;
        settings.vsync = true;
    }
    void TearDown() override {
        // The presenter was built on a reference to the window, so it has to go first.
        presenter.reset();
        window.reset();
    }

    // The environment's options (validation runs set it), with the dump
    // trigger in the scratch directory.
    static Vulkan::PresenterOptions Options() {
        Vulkan::PresenterOptions options = Vulkan::ReadPresenterOptions();
        options.frame_dump_trigger = (scratch_dir / "dump_trigger").string();
        return options;
    }

    // Builds the window, waits for its size, installs the overlay and then creates the presenter.
    // The configure function runs inside the factory, because the pipeline start-up calls happen
    // during the presenter's construction; changes made after Start returns would come too late
    // for them.
    void Start(s32 width, s32 height, std::function<void(TestPipelineCache&)> configure = {},
               const Vulkan::PresenterOptions& options = Options()) {
        window = std::make_unique<Frontend::WindowSDL>(width, height, "presenter test");
        PumpUntilSize(width, height);
        // Installed before the constructor runs, since a synchronous warm-up already draws its
        // loading screen from there.
        Vulkan::SetPresenterOverlay(ZarnOverlay::PresenterPort());
        presenter = std::make_unique<Vulkan::Presenter>(
            *window, nullptr,
            [&](const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                Vulkan::Runtime& runtime, AmdGpu::Liverpool*,
                const Vulkan::DrawPathStartup& handed) {
                // Copied out so that a test can examine it after the factory has returned.
                startup = handed;
                auto made = std::make_unique<TestRasterizer>(instance, scheduler, runtime);
                // The presenter takes ownership of the object. This pointer serves for access and
                // dangles once the presenter has been reset.
                rasterizer = made.get();
                if (configure) {
                    configure(made->pipeline_cache);
                }
                return made;
            },
            options, Diagnostics());
    }
    // The dumps in the scratch directory; no capture switches.
    static Vulkan::DiagnosticsOptions Diagnostics() {
        Vulkan::DiagnosticsOptions options;
        options.dump_directory = scratch_dir.string();
        // A different file name from the presenter's own trigger, so creating one of them does not
        // start the other kind of dump.
        options.dump_trigger = (scratch_dir / "draw_dump_trigger").string();
        return options;
    }

    // A window's size changes asynchronously under X, so events are polled until the window
    // reports the requested size. It gives up after three seconds.
    void PumpUntilSize(s32 width, s32 height) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < deadline) {
            window->PollEvents();
            if (window->GetWidth() == width && window->GetHeight() == height) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // FAIL returns from this helper, not from the test, which continues with the failure
        // recorded.
        FAIL() << "window did not reach " << width << "x" << height;
    }

    void Resize(s32 width, s32 height) {
        SDL_SetWindowSize(window->GetSdlWindow(), width, height);
        PumpUntilSize(width, height);
    }

    // Shows one frame for DisplayAddress. The upscaler supplies the picture once SetPicture has
    // been called; otherwise the flip goes the way of an ordinary display buffer.
    void Flip(PixelFormat format, u32 width, u32 height) {
        Vulkan::Frame* frame =
            presenter->PrepareFrame(Attribute(format, width, height), DisplayAddress);
        presenter->Present(frame, false);
    }

    // A failed capture yields a default-constructed image in place of an error, which is why the
    // size is worth asserting before the pixels are judged.
    X11Capture::Image Screenshot() {
        return X11Capture::CaptureWindow(reinterpret_cast<unsigned long>(window->GetWindowHandle()))
            .value_or(X11Capture::Image{});
    }

    // Declared before the presenter, so that member destruction also takes the presenter down
    // first.
    std::unique_ptr<Frontend::WindowSDL> window;
    std::unique_ptr<Vulkan::Presenter> presenter;
    TestRasterizer* rasterizer = nullptr;
    // What the presenter handed the draw path's factory.
    Vulkan::DrawPathStartup startup;
};

// Pixels are four bytes each, row after row, and alpha is dropped. There is no bounds check: x and
// y must lie inside the shot. The cast comes before the multiplication so that the offset is
// computed in size_t.
Rgb PixelAt(const X11Capture::Image& shot, int x, int y) {
    const u8* p = &shot.rgba[(std::size_t(y) * shot.width + x) * 4];
    return {p[0], p[1], p[2]};
}

// Compares each channel on its own and includes the limit: with the default tolerance, 252 matches
// 255 and 251 does not.
bool Near(const Rgb& a, const Rgb& b, int tolerance = 3) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

std::string Describe(const Rgb& c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) +
           ")";
}

// The picture must cover exactly the fitted rectangle, quadrants in place,
// and everything around it must be black.
void ExpectFitted(const X11Capture::Image& shot, const Vulkan::FitRect& rect) {
    // The bounds start inverted, so an entirely black shot leaves them at the shot's size and -1
    // and fails the checks below.
    int min_x = shot.width, min_y = shot.height, max_x = -1, max_y = -1;
    for (int y = 0; y < int(shot.height); ++y) {
        for (int x = 0; x < int(shot.width); ++x) {
            const Rgb c = PixelAt(shot, x, y);
            // Each quadrant colour has a channel at 255, so a limit of 40 on the brightest channel
            // separates picture from bar while allowing for slight noise in the black.
            if (std::max({c.r, c.g, c.b}) > 40) {
                min_x = std::min(min_x, x);
                min_y = std::min(min_y, y);
                max_x = std::max(max_x, x);
                max_y = std::max(max_y, y);
            }
        }
    }
    EXPECT_EQ(min_x, rect.x);
    EXPECT_EQ(min_y, rect.y);
    // The bounds are inclusive, hence the minus one: a rectangle at x 40 with width 240 ends at
    // column 279.
    EXPECT_EQ(max_x, rect.x + rect.width - 1);
    EXPECT_EQ(max_y, rect.y + rect.height - 1);
    for (int q = 0; q < 4; ++q) {
        // Takes the middle of a quadrant, away from blended edges. The low bit of q selects the
        // column and the high bit the row: at x 40 and width 240, quadrant 1 is sampled at 40 + 60
        // + 120 = 220.
        const int x = rect.x + rect.width / 4 + (q & 1) * rect.width / 2;
        const int y = rect.y + rect.height / 4 + (q >> 1) * rect.height / 2;
        const Rgb c = PixelAt(shot, x, y);
        EXPECT_TRUE(Near(c, Quadrants[q]))
            << "quadrant " << q << " at " << x << "," << y << ": " << Describe(c);
    }
    // Bars, when there are any, are black in their middle.
    const std::pair<int, int> bar_points[] = {
        {rect.x / 2, int(shot.height) / 2},
        {rect.x + rect.width + (int(shot.width) - rect.x - rect.width) / 2, int(shot.height) / 2},
        {int(shot.width) / 2, rect.y / 2},
        {int(shot.width) / 2, rect.y + rect.height + (int(shot.height) - rect.y - rect.height) / 2},
    };
    // Same order as the points above: left, right, top, bottom. For a rectangle at y 0 with height
    // 180 in 181 rows, the last flag is set and its point is row 180, the single black row.
    const bool has_bar[] = {rect.x > 0, rect.x + rect.width<int(shot.width), rect.y> 0,
                            rect.y + rect.height < int(shot.height)};
    for (int i = 0; i < 4; ++i) {
        if (has_bar[i]) {
            const auto [x, y] = bar_points[i];
            EXPECT_TRUE(Near(PixelAt(shot, x, y), {0, 0, 0}))
                << "bar " << i << ": " << Describe(PixelAt(shot, x, y));
        }
    }
}

TEST(PresenterFitRule, BlitDestinations) {
    // The frame size, the destination size, and the two corners expected for the fitted rectangle,
    // the second one exclusive.
    struct Case {
        s32 fw, fh, dw, dh;
        s32 x0, y0, x1, y1;
    };
    // Spare space is halved: 1920x1080 in 2560x1080 leaves 640 columns, so the picture runs from
    // 320 to 2240. Fractions are cut: in 1366x768 the fitted width is 1365.33, taken as 1365, and
    // the one spare column halves to a start at 0.
    const Case cases[] = {
        {1920, 1080, 2560, 1080, 320, 0, 2240, 1080}, {1920, 1080, 1920, 1200, 0, 60, 1920, 1140},
        {1920, 1080, 1366, 768, 0, 0, 1365, 768},     {1280, 720, 1920, 1080, 0, 0, 1920, 1080},
        {640, 480, 1920, 1080, 240, 0, 1680, 1080},
    };
    for (const Case& c : cases) {
        const vk::ImageBlit blit = Vulkan::MakeImageBlitFit(c.fw, c.fh, c.dw, c.dh);
        SCOPED_TRACE(std::to_string(c.fw) + "x" + std::to_string(c.fh) + " into " +
                     std::to_string(c.dw) + "x" + std::to_string(c.dh));
        EXPECT_EQ(blit.srcOffsets[0], (vk::Offset3D{0, 0, 0}));
        // The source is the whole frame in each case, so fitting never crops. The depth runs from
        // 0 to 1, as a blit of 2D images requires.
        EXPECT_EQ(blit.srcOffsets[1], (vk::Offset3D{c.fw, c.fh, 1}));
        EXPECT_EQ(blit.dstOffsets[0], (vk::Offset3D{c.x0, c.y0, 0}));
        EXPECT_EQ(blit.dstOffsets[1], (vk::Offset3D{c.x1, c.y1, 1}));
    }
}

// The commands a raw dump records, seen through the dispatch table.
struct DumpCommandLog {
    // One recorded barrier or copy. A copy leaves the masks empty; its position among the entries
    // is what counts.
    struct Entry {
        bool copy;
        vk::PipelineStageFlags2 src_stage, dst_stage;
        vk::AccessFlags2 src_access, dst_access;
    };
    // Static because Vulkan's function pointers carry no user data, so one log can be active at a
    // time. The entries outlive the log object and are read after its hooks have been removed.
    static inline std::vector<Entry> entries;
    static inline PFN_vkCmdPipelineBarrier2 real_barrier = nullptr;
    static inline PFN_vkCmdCopyImageToBuffer real_copy = nullptr;

    // Flattens the memory and buffer barriers of one call into separate entries. Image barriers
    // are passed on but not logged, since the check concerns the buffer that receives the copy.
    static VKAPI_ATTR void VKAPI_CALL Barrier(VkCommandBuffer cmd, const VkDependencyInfo* info) {
        const auto add = [](auto src_stage, auto src_access, auto dst_stage, auto dst_access) {
            entries.push_back({false, vk::PipelineStageFlags2(src_stage),
                               vk::PipelineStageFlags2(dst_stage), vk::AccessFlags2(src_access),
                               vk::AccessFlags2(dst_access)});
        };
        for (u32 i = 0; i < info->memoryBarrierCount; ++i) {
            const auto& b = info->pMemoryBarriers[i];
            add(b.srcStageMask, b.srcAccessMask, b.dstStageMask, b.dstAccessMask);
        }
        for (u32 i = 0; i < info->bufferMemoryBarrierCount; ++i) {
            const auto& b = info->pBufferMemoryBarriers[i];
            add(b.srcStageMask, b.srcAccessMask, b.dstStageMask, b.dstAccessMask);
        }
        // Still forwards the call, so the commands recorded are the same as without the log.
        real_barrier(cmd, info);
    }
    static VKAPI_ATTR void VKAPI_CALL Copy(VkCommandBuffer cmd, VkImage image, VkImageLayout layout,
                                           VkBuffer buffer, uint32_t count,
                                           const VkBufferImageCopy* regions) {
        entries.push_back({true, {}, {}, {}, {}});
        real_copy(cmd, image, layout, buffer, count, regions);
    }

    DumpCommandLog() {
        entries.clear();
        // The real pointers have to be saved before the table is overwritten. Saved afterwards,
        // they would point at the hooks, and each hook would call itself without end.
        real_barrier = VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdPipelineBarrier2;
        real_copy = VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdCopyImageToBuffer;
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdPipelineBarrier2 = &Barrier;
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdCopyImageToBuffer = &Copy;
    }
    // Puts the table back, so commands recorded after the log's scope reach the driver directly.
    ~DumpCommandLog() {
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdPipelineBarrier2 = real_barrier;
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdCopyImageToBuffer = real_copy;
    }
};

// The dump reads the copy through a host mapping once the GPU has passed the
// tick: the copy's writes must be made visible to host reads first.
TEST(PresenterRawDump, CopyIsMadeVisibleToTheHost) {
    ::testing::internal::CaptureStdout();
    // Constructed while stdout is captured, so its start-up messages stay out of the test's
    // output.
    Vulkan::Instance instance{-1, false};
    (void)::testing::internal::GetCapturedStdout();
    {
        // Everything in this block is destroyed before the instance it was created from.
        Vulkan::Scheduler scheduler{instance, false, Vulkan::SchedulerOptions{}};
        VideoCore::UniqueImage image{instance.GetDevice(), instance.GetAllocator()};
        // Sixteen texels of four bytes each make the 64 bytes expected in the file. The contents
        // are never set, as the test looks at the commands and the file's size.
        image.Create(vk::ImageCreateInfo{{},
                                         vk::ImageType::e2D,
                                         vk::Format::eR8G8B8A8Unorm,
                                         {4, 4, 1},
                                         1,
                                         1,
                                         vk::SampleCountFlagBits::e1,
                                         vk::ImageTiling::eOptimal,
                                         vk::ImageUsageFlagBits::eTransferSrc});
        const vk::CommandBuffer cmd = scheduler.CommandBuffer();
        // DumpRaw is told that the image is in the transfer source layout, so it is brought there
        // first. This is recorded outside the log's scope.
        const vk::ImageMemoryBarrier2 to_source{vk::PipelineStageFlagBits2::eNone,
                                                vk::AccessFlagBits2::eNone,
                                                vk::PipelineStageFlagBits2::eAllTransfer,
                                                vk::AccessFlagBits2::eTransferRead,
                                                vk::ImageLayout::eUndefined,
                                                vk::ImageLayout::eTransferSrcOptimal,
                                                VK_QUEUE_FAMILY_IGNORED,
                                                VK_QUEUE_FAMILY_IGNORED,
                                                image.Handle(),
                                                {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_source});
        {
            // Lives just long enough to see what DumpRaw records; its destructor unhooks the table
            // before the scheduler finishes.
            const DumpCommandLog log;
            Vulkan::DumpRaw(instance, scheduler, cmd, image.Handle(),
                            vk::ImageLayout::eTransferSrcOptimal, 4, 4, scratch_dir.string(),
                            "barrier", 0);
        }
        scheduler.Finish();
        const auto& entries = DumpCommandLog::entries;
        const auto copy = std::ranges::find_if(entries, [](const auto& e) { return e.copy; });
        // Checked before the search below, which starts one past the copy and would be invalid at
        // the end of the list.
        ASSERT_NE(copy, entries.end());
        // Looks at entries after the copy, because a barrier recorded before it cannot cover its
        // writes.
        const bool visible = std::any_of(copy + 1, entries.end(), [](const auto& e) {
            using Stage = vk::PipelineStageFlagBits2;
            // One barrier has to meet all four conditions. Spread over several barriers, the masks
            // would not form a dependency from the copy's write to the host's read.
            return (e.src_stage & (Stage::eAllTransfer | Stage::eCopy | Stage::eAllCommands)) &&
                   (e.src_access & vk::AccessFlagBits2::eTransferWrite) &&
                   (e.dst_stage & Stage::eHost) && (e.dst_access & vk::AccessFlagBits2::eHostRead);
        });
        EXPECT_TRUE(visible);
        EXPECT_EQ(WaitForDump(scratch_dir / "barrier_000_4x4.raw", 64).size(), 64u);

        // A directory whose file names do not fit: nothing is recorded, and
        // no file is written, neither whole nor under the cut name.
        std::string long_dir = scratch_dir.string();
        // Each "/." lengthens the path and still names the same directory, so the path exists and
        // fails through its length alone. The directory reaches at least 500 characters, and the
        // file name with its slash adds 20 more.
        while (long_dir.size() < 500) {
            long_dir += "/.";
        }
        // The first 511 characters are what a buffer of 512 bytes would keep beside its
        // terminator. A file under that name would mean that the path had been cut short and used.
        const std::string cut = (long_dir + "/barrier_001_4x4.raw").substr(0, 511);
        {
            const DumpCommandLog log;
            Vulkan::DumpRaw(instance, scheduler, scheduler.CommandBuffer(), image.Handle(),
                            vk::ImageLayout::eTransferSrcOptimal, 4, 4, long_dir, "barrier", 1);
            // Neither a copy nor a memory or buffer barrier may have been recorded once the path
            // was refused.
            EXPECT_TRUE(DumpCommandLog::entries.empty());
        }
        scheduler.Finish();
        // Finish comes first, so a write waiting for the GPU would have had its turn before the
        // two checks.
        EXPECT_FALSE(fs::exists(cut)) << cut;
        EXPECT_FALSE(fs::exists(scratch_dir / "barrier_001_4x4.raw"));
    }
}

TEST_F(PresenterTest, PictureIsFittedWithBlackBarsAcrossResizes) {
    Start(320, 180);
    rasterizer->upscaler.SetPicture(vk::Format::eR8G8B8A8Srgb, 64, 48, QuadrantPicture(64, 48));

    // 4:3 into the window: the first frame still has the default 16:9 size,
    // every later one the fitted size.
    const auto shows = [&](u32 width, u32 height, u32 picture_w = 64, u32 picture_h = 48) {
        // Reads the size the presenter has settled on, so the flips that let it adapt have to come
        // before this call.
        const u32 frame_w = presenter->ExpectedFrameWidth();
        const u32 frame_h = presenter->ExpectedFrameHeight();
        const Vulkan::FitRect rect = Vulkan::FitFrame(frame_w, frame_h, width, height);
        // The X server shows a presented image a little later.
        for (int attempt = 0; attempt < 20; ++attempt) {
            // Flips and captures until the middle of the top left quadrant is red. The twentieth
            // attempt is judged whatever it shows, so a picture that never arrives fails with
            // details instead of slipping through.
            Flip(PixelFormat::A8B8G8R8Srgb, picture_w, picture_h);
            const X11Capture::Image shot = Screenshot();
            if (attempt == 19 ||
                Near(PixelAt(shot, rect.x + rect.width / 4, rect.y + rect.height / 4),
                     Quadrants[0])) {
                ASSERT_EQ(shot.width, width);
                ASSERT_EQ(shot.height, height);
                ExpectFitted(shot, rect);
                return;
            }
        }
    };

    for (int i = 0; i < 5; ++i) {
        Flip(PixelFormat::A8B8G8R8Srgb, 64, 48);
    }
    // The height limits a 4:3 picture in this window: 180 * 64 / 48 = 240 columns, leaving 80 for
    // the bars.
    EXPECT_EQ(presenter->ExpectedFrameWidth(), 240u);
    EXPECT_EQ(presenter->ExpectedFrameHeight(), 180u);
    shows(320, 180);
    EXPECT_EQ(presenter->GetSwapchain().GetExtent(), (vk::Extent2D{320, 180}));

    Resize(200, 300);
    for (int i = 0; i < 5; ++i) {
        Flip(PixelFormat::A8B8G8R8Srgb, 64, 48);
    }
    EXPECT_EQ(presenter->GetSwapchain().GetExtent(), (vk::Extent2D{200, 300}));
    // Now the width is the limit: 200 * 48 / 64 = 150 rows.
    EXPECT_EQ(presenter->ExpectedFrameWidth(), 200u);
    EXPECT_EQ(presenter->ExpectedFrameHeight(), 150u);
    shows(200, 300);

    // A wider picture in the same swapchain images: its bars cover rows the
    // last picture was drawn into.
    rasterizer->upscaler.SetPicture(vk::Format::eR8G8B8A8Srgb, 64, 36, QuadrantPicture(64, 36));
    for (int i = 0; i < 5; ++i) {
        Flip(PixelFormat::A8B8G8R8Srgb, 64, 36);
    }
    // 200 * 36 / 64 is 112.5, cut to 112. Centred in 300 rows the picture starts at row 94, while
    // the previous one began at 75, so old rows show up here if the bars are not cleared.
    EXPECT_EQ(presenter->ExpectedFrameHeight(), 112u);
    shows(200, 300, 64, 36);

    // A window one row taller than the picture's ratio: one black row.
    Resize(320, 181);
    for (int i = 0; i < 5; ++i) {
        Flip(PixelFormat::A8B8G8R8Srgb, 64, 36);
    }
    EXPECT_EQ(presenter->ExpectedFrameWidth(), 320u);
    // 320 * 36 / 64 is exactly 180, which leaves one of the 181 rows uncovered.
    EXPECT_EQ(presenter->ExpectedFrameHeight(), 180u);
    shows(320, 181, 64, 36);
}

// A hot key pressed in the window reaches the overlay through the window's
// port, and the menu is then drawn over the presented picture.
TEST_F(PresenterTest, HotKeyInTheWindowShowsTheMenuOnScreen) {
    // Connects the window's input to the overlay. The port is global, so it is emptied again at
    // the end for the windows of later tests.
    Frontend::SetOverlayPort(ZarnOverlay::Port());
    Start(320, 180);
    rasterizer->upscaler.SetPicture(vk::Format::eR8G8B8A8Srgb, 64, 36, QuadrantPicture(64, 36));
    const auto settle = [&] {
        // The X server shows a presented image a little later.
        X11Capture::Image shot;
        // Flips repeatedly with short pauses and keeps the last capture, by which time a change in
        // the overlay should have reached the screen.
        for (int i = 0; i < 5; ++i) {
            Flip(PixelFormat::A8B8G8R8Srgb, 64, 36);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            shot = Screenshot();
        }
        return shot;
    };
    const auto press = [&](SDL_Keycode key) {
        // Queues the press and the release, then lets the window handle both, so no key is left
        // held down for the next call.
        for (const bool down : {true, false}) {
            SDL_Event event{};
            event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
            event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
            event.key.keysym.sym = key;
            event.key.keysym.scancode = SDL_GetScancodeFromKey(key);
            ASSERT_EQ(SDL_PushEvent(&event), 1);
        }
        window->PollEvents();
    };
    const auto differing = [](const X11Capture::Image& a, const X11Capture::Image& b) {
        std::size_t count = 0;
        for (std::size_t i = 0; i + 3 < a.rgba.size() && i + 3 < b.rgba.size(); i += 4) {
            // The sum binds tighter than the comparison, so each pixel adds 0 or 1: it counts as
            // different when its three channel differences add up to more than 30.
            count += std::abs(int(a.rgba[i]) - int(b.rgba[i])) +
                         std::abs(int(a.rgba[i + 1]) - int(b.rgba[i + 1])) +
                         std::abs(int(a.rgba[i + 2]) - int(b.rgba[i + 2])) >
                     30;
        }
        return count;
    };

    const X11Capture::Image plain = settle();
    ASSERT_EQ(plain.width, 320u);
    ASSERT_FALSE(ZarnOverlay::Visible());

    press(SDLK_F1);
    EXPECT_TRUE(ZarnOverlay::Visible());
    const X11Capture::Image with_menu = settle();
    // A fiftieth of the pixels: 57600 / 50 = 1152 of the 320x180 window. The check after the menu
    // closes allows fewer than 288, so small differences between captures do not matter.
    EXPECT_GT(differing(plain, with_menu), plain.rgba.size() / 4 / 50)
        << "the menu should cover part of the picture";

    press(SDLK_F1);
    EXPECT_FALSE(ZarnOverlay::Visible());
    EXPECT_LT(differing(plain, settle()), plain.rgba.size() / 4 / 200);
    Frontend::SetOverlayPort({});
}

TEST_F(PresenterTest, FramePoolHandsOutInOrderAndBlocksWhenEmpty) {
    Start(160, 90);
    // There is no last frame to show again before the first present.
    EXPECT_EQ(presenter->PrepareLastFrame(), nullptr);
    const std::size_t count = presenter->FrameCount();
    ASSERT_GE(count, 2u);
    ASSERT_EQ(count, presenter->GetSwapchain().GetImageCount());

    // A reference to the process-wide levels, with a copy kept beside it. Debug is switched on for
    // the frame messages and put back before the checks, so a failed check cannot leave it on.
    auto& levels = Common::Log::g_class_levels;
    const auto saved = levels;
    levels[static_cast<std::size_t>(Common::Log::Class::Render_Vulkan)] = Common::Log::Level::Debug;
    ::testing::internal::CaptureStderr();
    std::vector<Vulkan::Frame*> frames;
    // Takes every frame without presenting one, which leaves the pool empty for the blocking check
    // further down.
    for (std::size_t i = 0; i < count; ++i) {
        frames.push_back(presenter->PrepareBlankFrame(false));
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    levels = saved;

    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(frames[i]->id, i);
        const std::string line = "Got render frame, remaining " + std::to_string(count - 1 - i);
        // Each search starts behind the previous match, so the messages have to come in descending
        // order: with three frames, remaining 2, 1 and 0. A miss keeps the position, so later
        // lines can still be found.
        const std::size_t found = log.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << "\n" << log;
        at = found == std::string::npos ? at : found + line.size();
    }
    // Nothing was presented yet: every frame has the default size.
    EXPECT_EQ(frames[0]->width, 1920u);
    EXPECT_EQ(frames[0]->height, 1080u);

    // Atomic because the other thread writes it while this one reads it before the join.
    std::atomic<Vulkan::Frame*> taken{nullptr};
    std::thread flipper{[&] { taken = presenter->PrepareBlankFrame(false); }};
    // Gives the other thread time to reach its wait. With no frame free, the pointer must still be
    // null afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(taken.load(), nullptr) << "a frame was handed out while none was free";

    // Presenting gives the frame back to the pool, which lets the blocked thread go on. Without it
    // the join would wait forever.
    presenter->Present(frames[0], false);
    flipper.join();
    // It was the one free frame, so no other can have been handed out.
    ASSERT_EQ(taken.load(), frames[0]);
    // Recreated at the size the present derived from the window.
    EXPECT_EQ(taken.load()->width, 160u);
    EXPECT_EQ(taken.load()->height, 90u);

    // Returns the remaining frames and presents the retaken one at the end, which makes it the
    // frame PrepareLastFrame has to give.
    for (std::size_t i = 1; i < count; ++i) {
        presenter->Present(frames[i], false);
    }
    presenter->Present(taken.load(), false);
    Vulkan::Frame* last = presenter->PrepareLastFrame();
    EXPECT_EQ(last, taken.load());
    presenter->Present(last, true);
}

TEST_F(PresenterTest, ExpectedGameSizeKeepsTheRatio) {
    Start(160, 90);
    struct Case {
        s32 width, height;
        u32 expected_width, expected_height;
    };
    // The frame keeps its 16:9 ratio inside the size given: a width of 1280 allows 1280 * 9 / 16 =
    // 720 rows, and a width of 720 allows 405. A zero or negative side must leave the size
    // unchanged.
    const Case cases[] = {
        {1280, 1024, 1280, 720}, {3440, 1440, 2560, 1440}, {1920, 1080, 1920, 1080},
        {0, 1080, 1920, 1080},   {1280, -4, 1920, 1080},   {720, 1280, 720, 405},
    };
    for (const Case& c : cases) {
        // Valid sizes start from 1920x1080 each time. The invalid ones skip this, so the size they
        // must preserve is the one the row before them left.
        if (c.width > 0 && c.height > 0) {
            presenter->SetExpectedGameSize(1920, 1080);
        }
        presenter->SetExpectedGameSize(c.width, c.height);
        EXPECT_EQ(presenter->ExpectedFrameWidth(), c.expected_width) << c.width << "x" << c.height;
        EXPECT_EQ(presenter->ExpectedFrameHeight(), c.expected_height)
            << c.width << "x" << c.height;
    }
}

TEST_F(PresenterTest, PipelineStartModes) {
    // The option, the answer the fake cache gives to a background start, and the calls expected in
    // order. A refused background start falls back to a synchronous warm-up.
    struct Case {
        bool background_warmup;
        bool background_starts;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {true, true, {"background"}},
        {true, false, {"background", "warm up"}},
        {false, true, {"warm up"}},
    };
    for (const Case& c : cases) {
        Vulkan::PresenterOptions options = Options();
        options.background_warmup = c.background_warmup;
        Start(
            160, 90,
            [&](TestPipelineCache& cache) { cache.background_starts = c.background_starts; },
            options);
        EXPECT_EQ(rasterizer->pipeline_cache.calls, c.calls)
            << c.background_warmup << " " << c.background_starts;
        // The next round builds its own pair, so the old one is taken down here, presenter first
        // as in TearDown.
        presenter.reset();
        window.reset();
    }
}

// Bright pixels in the middle band of the window and none in its corners.
std::size_t TextPixels(const X11Capture::Image& shot, bool centre) {
    // Counts bright pixels in the middle half of the rows, or in the four corner blocks when
    // centre is false. In a 480x270 shot the middle is rows 68 to 201, and the top left block is
    // columns 0 to 59 of rows 0 to 32.
    std::size_t bright = 0;
    for (u32 y = 0; y < shot.height; ++y) {
        for (u32 x = 0; x < shot.width; ++x) {
            const bool in_centre = y > shot.height / 4 && y < shot.height * 3 / 4;
            const bool in_corner = (x < shot.width / 8 || x > shot.width * 7 / 8) &&
                                   (y < shot.height / 8 || y > shot.height * 7 / 8);
            if ((centre && in_centre) || (!centre && in_corner)) {
                const Rgb c = PixelAt(shot, int(x), int(y));
                bright += std::max({c.r, c.g, c.b}) > 128;
            }
        }
    }
    return bright;
}

TEST_F(PresenterTest, SynchronousWarmUpShowsTheLoadingScreen) {
    Vulkan::PresenterOptions options = Options();
    options.background_warmup = false;
    X11Capture::Image preparing, loading;
    std::vector<u32> shown_at;
    // The X server shows a presented image a little later, later still on a
    // loaded machine.
    const auto shot_when = [&](auto&& ready) {
        // Tries again for about a second and returns the last capture even if it was never ready,
        // so the checks at the end report the failure.
        X11Capture::Image shot = Screenshot();
        for (int attempt = 0; attempt < 50 && !ready(shot); ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            shot = Screenshot();
        }
        return shot;
    };
    Start(
        480, 270,
        [&](TestPipelineCache& cache) {
            // Runs while the presenter is still under construction: the window can be captured,
            // but the fixture's presenter pointer is not set yet. The captured locals outlive the
            // call because Start does not return before it.
            cache.warm_up = [&](const Vulkan::PipelineStartUp::WarmUpProgress& progress) {
                // The first screen was presented before the warm-up began.
                preparing = shot_when(
                    [](const X11Capture::Image& shot) { return TextPixels(shot, true) > 50; });
                // Reports seven steps with a pause before each, so the warm-up lasts long enough
                // for its progress to reach the window.
                for (u32 done = 1; done <= 7; ++done) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    progress(done, 7);
                }
                loading = shot_when([&](const X11Capture::Image& shot) {
                    // Also requires a change from the first capture; otherwise the old text, still
                    // on screen, would pass as the progress display.
                    return TextPixels(shot, true) > 50 && shot.rgba != preparing.rgba;
                });
            };
        },
        options);
    EXPECT_EQ(rasterizer->pipeline_cache.calls, (std::vector<std::string>{"warm up"}));
    ASSERT_EQ(preparing.width, 480u);
    ASSERT_EQ(loading.width, 480u);
    EXPECT_GT(TextPixels(preparing, true), 50u);
    EXPECT_GT(TextPixels(loading, true), 50u);
    // The text belongs in the middle, so bright corner pixels would mean that something else is
    // drawn behind or around it.
    EXPECT_EQ(TextPixels(preparing, false), 0u);
    EXPECT_EQ(TextPixels(loading, false), 0u);
    // Progress replaced the first screen's text.
    EXPECT_NE(preparing.rgba, loading.rgba);
    EXPECT_FALSE(ZarnOverlay::Visible()) << "the loading screen outlived the warm-up";
}

// Sharpening a 1080p picture takes the software GPU a while, so a missing
// wait shows as a frame that is not done yet when the next call returns.
TEST_F(PresenterTest, FramesQueuedBoundsTheLeadOverTheGpu) {
    Start(160, 90);
    // Up to three frames are held below before one is presented. With fewer in the pool, the third
    // prepare would block for a free frame and never return.
    ASSERT_GE(presenter->FrameCount(), 3u);
    rasterizer->upscaler.SetPicture(vk::Format::eR8G8B8A8Srgb, 1920, 1080,
                                    QuadrantPicture(1920, 1080));
    ZarnSettings::Values& settings = ZarnSettings::Get();
    const vk::Device device = presenter->GetInstance().GetDevice();
    const auto done = [&](const Vulkan::Frame* frame) {
        // The semaphore counts upwards as the GPU finishes work, so a frame is done once the
        // counter has reached its tick.
        return device.getSemaphoreCounterValue(frame->ready_semaphore).value >= frame->ready_tick;
    };
    const auto prepare = [&] {
        Vulkan::Frame* frame = presenter->PrepareFrame(
            Attribute(PixelFormat::A8B8G8R8Srgb, 1920, 1080), DisplayAddress);
        // Confirms the large size, because a small frame might finish quickly enough to hide a
        // missing wait.
        EXPECT_EQ(frame->width, 1920u);
        return frame;
    };
    // Presenting sizes later frames to the window; put them back to 1080p.
    const auto present_all = [&](std::initializer_list<Vulkan::Frame*> frames) {
        // Hands the frames back in the order they were prepared, so the next group finds the pool
        // full.
        for (Vulkan::Frame* frame : frames) {
            presenter->Present(frame, false);
        }
        presenter->SetExpectedGameSize(1920, 1080);
    };

    settings.frames_queued = 1;
    Vulkan::Frame* a1 = prepare();
    // With one frame allowed ahead, this second call must wait for the first frame's tick before
    // it returns.
    Vulkan::Frame* a2 = prepare();
    EXPECT_TRUE(done(a1)) << "1: the call returned before the previous frame was done";
    present_all({a1, a2});

    settings.frames_queued = 2;
    Vulkan::Frame* b1 = prepare();
    Vulkan::Frame* b2 = prepare();
    // With two allowed, the first two calls may run ahead and the third has to wait for the first
    // frame.
    Vulkan::Frame* b3 = prepare();
    EXPECT_TRUE(done(b1)) << "2: the third call returned before the first frame was done";
    present_all({b1, b2, b3});

    // From 2 to 1: two ticks go at once, and the call waits for the newer.
    Vulkan::Frame* c1 = prepare();
    Vulkan::Frame* c2 = prepare();
    // Lowered while the ticks of c1 and c2 are both queued under the old limit. Ticks rise, so
    // waiting for c2 covers c1 as well, while waiting for c1 alone would not be enough.
    settings.frames_queued = 1;
    Vulkan::Frame* c3 = prepare();
    EXPECT_TRUE(done(c2)) << "2 to 1: the call did not wait for the newer dropped tick";
    present_all({c1, c2, c3});
}

// The sRGB transfer curve for a linear value between 0 and 1, with a straight piece near black. It
// gives the reference against which the shader's output is compared.
float EncodeSrgb(float x) {
    return x < 0.0031308f ? x * 12.92f : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
}

TEST_F(PresenterTest, FrameDumpHoldsTheTransferCurveOfThePicture) {
    constexpr u32 width = 160, height = 90;
    // Sharpening mixes neighbouring pixels, which would spoil a comparison of single pixels.
    ZarnSettings::Get().rcas = false;
    Start(width, height);
    std::vector<u32> texels(width * height);
    for (u32 y = 0; y < height; ++y) {
        for (u32 x = 0; x < width; ++x) {
            // Different factors per channel make swapped channels or shifted rows visible. Pixel
            // (1, 1) holds red 48, green 76 and blue 42 on the 10-bit scale.
            const u32 r = (x * 37 + y * 11) % 1024, g = (x * 5 + y * 71) % 1024,
                      b = (x * 13 + y * 29) % 1024;
            // A2R10G10B10: blue in the low bits.
            texels[y * width + x] = b | (g << 10) | (r << 20) | (3u << 30);
        }
    }
    rasterizer->upscaler.SetPicture(vk::Format::eA2R10G10B10UnormPack32, width, height, texels);
    // Two flips bring the frames to the window's size, which the picture has.
    Flip(PixelFormat::A2R10G10B10, width, height);
    Flip(PixelFormat::A2R10G10B10, width, height);

    const fs::path trigger = scratch_dir / "dump_trigger";
    // The temporary stream closes at the end of the statement, so the trigger file exists before
    // the next flip looks for it.
    std::ofstream{trigger}.put('x');
    Flip(PixelFormat::A2R10G10B10, width, height);
    // The presenter removes the trigger when it acts on it, so one trigger gives the dump of one
    // frame.
    EXPECT_FALSE(fs::exists(trigger));
    const u64 size = u64(width) * height * 4;
    const std::vector<u8> bytes =
        WaitForDump(scratch_dir / DumpName("output", width, height), size);
    ASSERT_EQ(bytes.size(), size);
    // The upscaler's image is not the guest's buffer: it is not dumped.
    EXPECT_FALSE(fs::exists(scratch_dir / DumpName("display", width, height)));
    ++next_dump_index;
    // No trigger, no dump.
    Flip(PixelFormat::A2R10G10B10, width, height);

    // The dump keeps the byte order of the frame, which follows the swapchain's format; red and
    // blue trade places when it is BGRA.
    const bool bgra =
        presenter->GetSwapchain().GetSurfaceFormat().format == vk::Format::eB8G8R8A8Unorm;
    int worst = 0;
    for (u32 i = 0; i < width * height; ++i) {
        const u32 t = texels[i];
        // The stored 10-bit values are taken as linear and encoded once. A value of 512 is about
        // 0.5005, encodes to about 0.7357 and becomes byte 188.
        const int expect[3] = {
            int(std::lround(EncodeSrgb(float((t >> 20) & 1023) / 1023.0f) * 255.0f)),
            int(std::lround(EncodeSrgb(float((t >> 10) & 1023) / 1023.0f) * 255.0f)),
            int(std::lround(EncodeSrgb(float(t & 1023) / 1023.0f) * 255.0f))};
        const u8* p = &bytes[i * 4];
        const int got[3] = {bgra ? p[2] : p[0], p[1], bgra ? p[0] : p[2]};
        for (int ch = 0; ch < 3; ++ch) {
            worst = std::max(worst, std::abs(got[ch] - expect[ch]));
        }
        ASSERT_EQ(p[3], 255) << "pixel " << i;
    }
    // One step of difference is allowed for rounding on the GPU.
    EXPECT_LE(worst, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The index has moved on, so this name belongs to the next dump. The short wait gives a stray
    // one time to appear.
    EXPECT_FALSE(fs::exists(scratch_dir / DumpName("output", width, height)));
}

// An 8-bit sRGB picture: with gamma 1 the frame holds its stored values,
// passed through without the curve's arithmetic; any other gamma still runs
// the curve.
TEST_F(PresenterTest, IdentityCurvePassesThePictureThroughAndOtherGammasRunTheCurve) {
    constexpr u32 width = 160, height = 90;
    ZarnSettings::Get().rcas = false;
    Start(width, height);
    std::vector<u32> texels(width * height);
    for (u32 i = 0; i < width * height; ++i) {
        // Every byte value turns up in each channel, because the factors are odd and the picture
        // has far more than 256 pixels.
        const u32 r = (i * 37) % 256, g = (i * 71 + 5) % 256, b = (i * 13 + 101) % 256;
        // The display's alpha is not shown: the frame's is one throughout.
        texels[i] = r | (g << 8) | (b << 16) | (((i * 29) % 256) << 24);
    }
    rasterizer->upscaler.SetPicture(vk::Format::eR8G8B8A8Srgb, width, height, texels);
    const bool bgra =
        presenter->GetSwapchain().GetSurfaceFormat().format == vk::Format::eB8G8R8A8Unorm;
    const auto decode = [](float x) {
        // The inverse of the sRGB curve. Its limit is the linear one seen through the straight
        // piece: 0.0031308 * 12.92 is about 0.04045.
        return x < 0.04044994f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
    };
    const auto encode = [](float x, float gamma) {
        // Gamma 1 gives the exponent 1 / 2.4, the plain sRGB curve, so decoding and encoding
        // cancel out. Gamma 1.6 gives 1 / 1.8 and a real change.
        return x < 0.0031308f ? x * 12.92f / gamma
                              : 1.055f * std::pow(x, 1.0f / (3.4f - gamma)) - 0.055f;
    };
    struct Case {
        float gamma;
        bool passed_through;
    };
    // Returns to 1 at the end, to show that the pass-through comes back after the curve has been
    // in use.
    for (const Case c : {Case{1.0f, true}, Case{1.6f, false}, Case{1.0f, true}}) {
        SCOPED_TRACE(c.gamma);
        presenter->SetPostProcessingGamma(c.gamma);
        // The first flips settle the frames at the window's size; the third, after the trigger is
        // written, is the one that is dumped.
        Flip(PixelFormat::A8B8G8R8Srgb, width, height);
        Flip(PixelFormat::A8B8G8R8Srgb, width, height);
        std::ofstream{scratch_dir / "dump_trigger"}.put('x');
        Flip(PixelFormat::A8B8G8R8Srgb, width, height);
        EXPECT_EQ(presenter->LastFramePassedThrough(), c.passed_through);
        const u64 size = u64(width) * height * 4;
        const std::vector<u8> bytes =
            WaitForDump(scratch_dir / DumpName("output", width, height), size);
        // Counted before the assertion, so a dump that fails to arrive does not put later tests
        // out of step.
        ++next_dump_index;
        ASSERT_EQ(bytes.size(), size);
        int worst = 0;
        for (u32 i = 0; i < width * height; ++i) {
            const u8* p = &bytes[i * 4];
            const int got[3] = {bgra ? p[2] : p[0], p[1], bgra ? p[0] : p[2]};
            // Folds any alpha below 255 into the same error, since the picture's varying alpha
            // must not reach the frame.
            worst = std::max(worst, 255 - int(p[3]));
            for (int ch = 0; ch < 3; ++ch) {
                const u32 value = (texels[i] >> (8 * ch)) & 0xFF;
                // Away from 1 the curve jumps where its two pieces meet, near
                // the stored value 10: a rounding there picks either piece.
                if (c.gamma != 1.0f && value >= 8 && value <= 12) {
                    continue;
                }
                const float stored = float(value) / 255.0f;
                const int expect = c.gamma == 1.0f
                                       ? int(value)
                                       : int(std::lround(encode(decode(stored), c.gamma) * 255.0f));
                worst = std::max(worst, std::abs(got[ch] - expect));
            }
        }
        // The pass-through gives back the stored bytes exactly.
        EXPECT_LE(worst, c.gamma == 1.0f ? 0 : 1);
    }
}

// With the gamma fix a 10-bit buffer without the sRGB flag is decoded before
// the output curve, so the frame holds the picture's own values.
TEST_F(PresenterTest, GammaFixDecodesTenBitBuffersWithoutTheSrgbFlag) {
    constexpr u32 width = 160, height = 90;
    ZarnSettings::Get().rcas = false;
    Vulkan::PresenterOptions options = Options();
    // Set before Start, because the options are handed to the presenter at construction.
    options.present_gamma_fix = true;
    Start(width, height, {}, options);
    std::vector<u32> texels(width * height);
    for (u32 i = 0; i < width * height; ++i) {
        // The three channels are equal, so the check can read green, which is byte 1 in both RGBA
        // and BGRA order.
        const u32 v = (i * 7) % 1024;
        texels[i] = v | (v << 10) | (v << 20) | (3u << 30);
    }
    rasterizer->upscaler.SetPicture(vk::Format::eA2R10G10B10UnormPack32, width, height, texels);
    Flip(PixelFormat::A2R10G10B10, width, height);
    Flip(PixelFormat::A2R10G10B10, width, height);
    std::ofstream{scratch_dir / "dump_trigger"}.put('x');
    Flip(PixelFormat::A2R10G10B10, width, height);
    const u64 size = u64(width) * height * 4;
    const std::vector<u8> bytes =
        WaitForDump(scratch_dir / DumpName("output", width, height), size);
    ++next_dump_index;
    ASSERT_EQ(bytes.size(), size);
    int worst = 0;
    for (u32 i = 0; i < width * height; ++i) {
        // Decoding and encoding cancel, so the value is just rescaled: 512 of 1023 becomes 128 of
        // 255. Without the decode it would be encoded as if linear and come out near 188.
        const int expect = int(std::lround(float(texels[i] & 1023) / 1023.0f * 255.0f));
        worst = std::max(worst, std::abs(int(bytes[i * 4 + 1]) - expect));
    }
    EXPECT_LE(worst, 1);
}

// The draw path is built with the diagnostics' dump directory and trigger and
// the title resolution the presenter was given, not readings of its own.
TEST_F(PresenterTest, HandsTheDrawPathTheDumpDirectoryAndTheTitleResolution) {
    Vulkan::PresenterOptions options = Options();
    options.title_resolution = "2560x1440";
    Start(64, 48, {}, options);
    // Compares the whole structure that the factory captured during Start.
    EXPECT_EQ(startup, (Vulkan::DrawPathStartup{scratch_dir.string(), "2560x1440",
                                                (scratch_dir / "draw_dump_trigger").string()}));
}

// Without a host image for the address, the guest's display buffer is shown
// as the texture cache mirrors it: found, updated, viewed in the sRGB view
// format with alpha forced to one, and dumped with the frame.
// Until the draw path exists the presenter runs without a rasterizer: a
// display buffer has no image, and its flips present black, said once.
TEST_F(PresenterTest, WithoutADrawPathBufferFlipsShowBlackAndSaySoOnce) {
    window = std::make_unique<Frontend::WindowSDL>(160, 90, "presenter test");
    PumpUntilSize(160, 90);
    Vulkan::SetPresenterOverlay(ZarnOverlay::PresenterPort());
    // Built directly because Start always supplies a factory; the empty one stands for a presenter
    // without a rasterizer.
    presenter = std::make_unique<Vulkan::Presenter>(*window, nullptr, Vulkan::RasterizerFactory{},
                                                    Options());
    const BufferAttributeGroup group = Attribute(PixelFormat::A8R8G8B8Srgb, 64, 48);
    // With no texture cache there is no image to register, so the result is null.
    EXPECT_EQ(presenter->RegisterVideoOutSurface(group, DisplayAddress), nullptr);

    // Starts after construction, so the exact comparison below sees the output of the three flips
    // and nothing from start-up.
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; ++i) {
        Flip(PixelFormat::A8R8G8B8Srgb, 64, 48);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "GPU: no draw path yet: display buffers are shown black\n");
    const X11Capture::Image shot = Screenshot();
    ASSERT_EQ(shot.width, 160u);
    // Samples a grid with steps of seven pixels, which is enough to find a picture or a clear
    // colour that is not black.
    for (int y = 0; y < int(shot.height); y += 7) {
        for (int x = 0; x < int(shot.width); x += 7) {
            ASSERT_TRUE(Near(PixelAt(shot, x, y), {0, 0, 0})) << x << "," << y;
        }
    }
}

TEST_F(PresenterTest, DisplayBufferThroughTheTextureCache) {
    constexpr u32 width = 160, height = 90;
    // Differs from DisplayAddress, and no picture is set either, so the upscaler declines and the
    // texture cache has to answer.
    constexpr u64 address = 0x812345600ULL;
    Start(width, height);
    const BufferAttributeGroup group = Attribute(PixelFormat::A8B8G8R8Srgb, width, height);
    TestTextureCache& cache = rasterizer->texture_cache;

    VideoCore::Image& image = *presenter->RegisterVideoOutSurface(group, address);
    // Registering the same buffer again finds the existing image, yet it still counts as a touch,
    // hence the two expected below.
    EXPECT_EQ(presenter->RegisterVideoOutSurface(group, address), &image);
    EXPECT_TRUE(image.flags.load() & VideoCore::VideoOutRegistered);
    EXPECT_EQ(cache.touches, 2u);
    struct Target {
        u32 base, view, info;
        bool registered;
    };
    // Colour buffer addresses count in units of 256 bytes: 0x812345600 becomes 0x8123456. The last
    // row lies one unit further on, where nothing is registered.
    const Target targets[] = {
        {u32(address >> 8), 0x00, 0x00, true},
        {u32(address >> 8), 0x34, 0x00, true},  // the view's offset counts only when linear
        {u32(address >> 8), 0x34, 0x80, false}, // linear general: base + 0x34
        {u32((address + 0x100) >> 8), 0x00, 0x00, false},
    };
    for (const Target& t : targets) {
        EXPECT_EQ(presenter->IsVideoOutSurface(
                      AmdGpu::ColorBuffer{.base_address = t.base, .view = t.view, .info = t.info}),
                  t.registered)
            << std::hex << t.base << " " << t.view << " " << t.info;
    }

    for (int i = 0; i < 2; ++i) {
        presenter->Present(presenter->PrepareFrame(group, address), false);
    }
    const fs::path trigger = scratch_dir / "dump_trigger";
    std::ofstream{trigger}.put('x');
    presenter->Present(presenter->PrepareFrame(group, address), false);
    EXPECT_EQ(cache.images.size(), 1u);
    // Two flips before the trigger and one after it; each must refresh the image from the guest's
    // contents.
    EXPECT_EQ(cache.updates, 3u);
    EXPECT_EQ(cache.last_view.format, vk::Format::eR8G8B8A8Srgb);
    // The final code 1 puts a constant one in alpha, whatever the buffer holds there.
    EXPECT_EQ(cache.last_view.mapping, (std::array<u8, 4>{4, 5, 6, 1}));
    // The upscaler is asked on every flip, even though it has nothing for this address.
    EXPECT_EQ(rasterizer->upscaler.lookups.load(), 3u);

    const u64 size = u64(width) * height * 4;
    // Here the picture is the guest's own buffer, so it is dumped beside the output under the same
    // index.
    const std::vector<u8> display =
        WaitForDump(scratch_dir / DumpName("display", width, height), size);
    const std::vector<u8> output =
        WaitForDump(scratch_dir / DumpName("output", width, height), size);
    ++next_dump_index;
    ASSERT_EQ(display.size(), size);
    ASSERT_EQ(output.size(), size);
    // 0.2, 0.4, 0.6 stored as UNORM bytes, decoded by the sRGB view and
    // encoded again on the way out: the same bytes reach the frame.
    const bool bgra =
        presenter->GetSwapchain().GetSurfaceFormat().format == vk::Format::eB8G8R8A8Unorm;
    const Rgb stored{51, 102, 153};
    // A step of 97 shares no factor with the width of 160, so the samples move through different
    // columns from row to row.
    for (u32 i = 0; i < width * height; i += 97) {
        const u8* d = &display[i * 4];
        const u8* o = &output[i * 4];
        // The mirrored image is RGBA, so the display dump needs no reordering; the output dump
        // may.
        EXPECT_TRUE(Near({d[0], d[1], d[2]}, stored, 1)) << "display pixel " << i;
        const Rgb out = bgra ? Rgb{o[2], o[1], o[0]} : Rgb{o[0], o[1], o[2]};
        EXPECT_TRUE(Near(out, stored, 1)) << "output pixel " << i << ": " << Describe(out);
        EXPECT_EQ(o[3], 255);
    }

    X11Capture::Image shot;
    // Shows the buffer again until the capture has the expected colour in its middle, and gives up
    // after twenty tries.
    for (int attempt = 0; attempt < 20; ++attempt) {
        presenter->Present(presenter->PrepareFrame(group, address), false);
        shot = Screenshot();
        if (shot.width == width && Near(PixelAt(shot, width / 2, height / 2), stored)) {
            break;
        }
    }
    ASSERT_EQ(shot.width, width);
    EXPECT_TRUE(Near(PixelAt(shot, width / 2, height / 2), stored))
        << Describe(PixelAt(shot, width / 2, height / 2));
}

// A flip describes the buffer as it is registered now, not as the last flip
// of the same address or of the same attributes saw it.
TEST_F(PresenterTest, EachFlipDescribesTheBufferAsRegisteredNow) {
    constexpr u64 address = 0x812345600ULL;
    Start(160, 90);
    TestTextureCache& cache = rasterizer->texture_cache;
    // Hides the fixture's Flip method inside this test, so the loop below calls the presenter
    // itself.
    struct Flip {
        BufferAttributeGroup group;
        u64 address;
    };
    // Repeats a flip, changes the size at one address and back, moves the same attributes to
    // another address, then returns with the smaller size. A description cached by address alone
    // or by attributes alone would be stale in one of these steps.
    const Flip flips[] = {
        {Attribute(PixelFormat::A8B8G8R8Srgb, 160, 90), address},
        {Attribute(PixelFormat::A8B8G8R8Srgb, 160, 90), address},
        {Attribute(PixelFormat::A8B8G8R8Srgb, 64, 36), address},
        {Attribute(PixelFormat::A8B8G8R8Srgb, 160, 90), address},
        {Attribute(PixelFormat::A8B8G8R8Srgb, 160, 90), address + 0x100000},
        {Attribute(PixelFormat::A8B8G8R8Srgb, 64, 36), address},
    };
    for (const Flip& flip : flips) {
        presenter->Present(presenter->PrepareFrame(flip.group, flip.address), false);
        // The fake cache stores the description on each lookup, also when the image already
        // exists, so these values come from the current flip.
        EXPECT_EQ(cache.last_info.guest_address, flip.address);
        EXPECT_EQ(cache.last_info.size.width, flip.group.attrib.width);
        EXPECT_EQ(cache.last_info.size.height, flip.group.attrib.height);
        EXPECT_EQ(cache.last_info.pitch, flip.group.attrib.pitch_in_pixel);
    }
}

// Run under the validation layers by its own CTest entry: every path of a
// long session, a resize among them, without a report.
TEST_F(PresenterTest, ThreeHundredFramesOfEveryKind) {
    Start(160, 90);
    rasterizer->upscaler.SetPicture(vk::Format::eR8G8B8A8Srgb, 64, 36, QuadrantPicture(64, 36));
    ZarnSettings::Get().frames_queued = 2;
    for (int i = 0; i < 300; ++i) {
        if (i == 150) {
            Resize(120, 90);
        }
        // From here on the 64x36 picture is scaled up by FSR 1, which SetUp had turned off. The
        // resize at frame 150 therefore happens with it active.
        if (i == 100) {
            ZarnSettings::Get().fsr1 = true;
        }
        // In each run of 50, frames 7 and 8 are blank, once with each argument, and frame 9 shows
        // the last frame again. The pattern repeats six times, before and after the resize.
        if (i % 50 == 7) {
            presenter->Present(presenter->PrepareBlankFrame(false), false);
        } else if (i % 50 == 8) {
            presenter->Present(presenter->PrepareBlankFrame(true), false);
        } else if (i % 50 == 9) {
            Vulkan::Frame* last = presenter->PrepareLastFrame();
            // Earlier iterations have presented frames by now, so null here would mean that the
            // presenter lost track of the last one.
            ASSERT_NE(last, nullptr);
            presenter->Present(last, true);
        } else {
            Flip(PixelFormat::A8B8G8R8Srgb, 64, 36);
        }
    }
    // Confirms that the swapchain was recreated at the new size and that the later frames really
    // went through it.
    EXPECT_EQ(presenter->GetSwapchain().GetExtent(), (vk::Extent2D{120, 90}));
}

} // namespace
