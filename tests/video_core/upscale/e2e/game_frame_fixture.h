// A synthetic game frame through the real command processor, rasterizer and
// presenter in a window of the test script's X server. Each frame is one
// PM4 stream of llvm-mc shaders, in the order a game draws it:
//   1. the G-buffer pass: five 8-bit targets and the 32-bit float depth,
//      the camera block bound to its pixel shader;
//   2. the scene: one draw of nine vertices (so it is jittered) into the
//      RGBA16F scene colour over the G-buffer depth;
//   3. the compute dispatch of BeforeCsHash, the upscaler's native trigger;
//   4. post-processing: the scene colour sampled into the RGBA8 target;
//   5. the user interface: a draw of UiVsHash into the RGBA8 target;
//   6. the display pass: the RGBA8 target sampled into the display buffer;
// then the flip through the presenter. Every guest target is Width x Height
// (1920x1080).
//
// Settings and the draw path's options are the test's to set before
// Start(): the upscaler takes them when the rasterizer builds it. Start()
// gives the upscaler the fixture's hashes as its native and user-interface
// triggers.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../buffer_cache/cache_fixture.h"
#include "common/types.h"
#include "video_core/vulkan/common.h"
#include "x11_capture.h"

namespace AmdGpu {
class Liverpool;
}
namespace Frontend {
class WindowSDL;
}
namespace Vulkan {
class Presenter;
class Rasterizer;
class Runtime;
class Scheduler;
class TemporalUpscaler;
struct RasterizerOptions;
} // namespace Vulkan

namespace GameFrame {

// The draw-road benchmark builds the frame smaller, so that the device's
// rendering stays small beside the CPU work it measures.
#ifndef GAME_FRAME_WIDTH
#define GAME_FRAME_WIDTH 1920
#define GAME_FRAME_HEIGHT 1080
#endif
constexpr u32 Width = GAME_FRAME_WIDTH;
constexpr u32 Height = GAME_FRAME_HEIGHT;

constexpr u64 BeforeCsHash = 0x5ca1ab1e0001;
constexpr u64 UiVsHash = 0x5ca1ab1e0002;

// The camera: the view distance of the G-buffer's one plane and the
// projection, depth = P22 + P23 / z with the far plane at 3000.
constexpr float Near = 0.1f;
constexpr float Far = 3000.0f;
constexpr float P22 = 1.0f / (1.0f - Near / Far);
constexpr float P23 = -Near * P22;
constexpr float P00 = 1.5f;
constexpr float P11 = 2.0f;
constexpr float PlaneZ = 20.0f;

using Rgba = std::array<float, 4>;

// A scene triangle in pixel coordinates (y down) of one flat colour.
struct Triangle {
    std::array<std::array<float, 2>, 3> corners;
    Rgba colour;
};

// The static scene: a background over the whole frame, then two slanted
// triangles, drawn in this order without a depth test.
constexpr Rgba Background{0.05f, 0.1f, 0.2f, 1.0f};
extern const std::array<Triangle, 2> SceneTriangles;
// The scene's colour at a point of the frame, as the rasterizer covers it.
Rgba SceneAt(float x, float y);

// The user interface: two thin slanted white triangles, like strokes of text.
constexpr Rgba UiColour{1.0f, 1.0f, 1.0f, 1.0f};
extern const std::array<Triangle, 2> UiTriangles;

struct FrameSpec {
    // The G-buffer pass binds the camera block: without it the frame has
    // no camera.
    bool camera = true;
    // World-to-view translation of the camera.
    std::array<float, 3> camera_at{};
    bool dispatch = true;
    bool ui = true;
    // The user interface drawn into the display buffer instead of the
    // RGBA8 target, after the display pass: in the upscaler's next frame,
    // where at native output its hash ends that frame's chance to
    // reconstruct.
    bool ui_into_display = false;
    // The UI's triangles drawn again over the display buffer after the
    // display pass, by a vertex shader that is not the UI's: an overlay.
    bool overlay = false;
};

class GameFrameFixture : public ::testing::Test {
  public:
    // Guest addresses; the targets lie in one mapping of their own.
    static constexpr u64 MiB = 1024 * 1024;
    static constexpr u64 Base = guest_range_start + (160ull << 20);
    static constexpr u64 TargetBase = Base + 8 * MiB;
    static constexpr u64 TargetBytes = 96 * MiB;
    static constexpr u64 GBufferStride = 8 * MiB;
    static constexpr u64 DepthAddress = TargetBase + 5 * GBufferStride;
    static constexpr u64 SceneAddress = TargetBase + 48 * MiB;
    static constexpr u64 PostAddress = TargetBase + 66 * MiB;
    static constexpr u64 DisplayAddress = TargetBase + 76 * MiB;
    // What cs_store writes, 256 words.
    static constexpr u64 KernelOutput = Base + 0x300000;

    GameFrameFixture();
    ~GameFrameFixture() override;

    static void SetUpTestSuite();
    // The settings record as a fresh process loads it, with the method, no
    // sharpening, jitter on, output 1920x1080.
    static void UseMethod(int method);
    void SetUp() override;
    void TearDown() override;

    // The window (of the given size), the command processor and the
    // presenter with the real rasterizer.
    void Start(u32 window_width = 640, u32 window_height = 360);
    // Ends what Start built, so that a test may start again with other
    // settings; TearDown calls it.
    void Stop();

    // Appends one frame's stream, submits it and waits for the processor
    // and the device; then flips the display buffer through the presenter.
    void Frame(const FrameSpec& spec = {});
    void Frames(u32 count, const FrameSpec& spec = {});
    // The stream alone, and its submission with the waits.
    void AppendFrame(const FrameSpec& spec);
    void Submit();
    // A frame ended as a game ends it: the stream closes with an end-of-pipe
    // label write of the frame's count and is copied to guest memory; its
    // submission is the driver's calls alone; the wait returns once the
    // label holds the count, without waiting for the processor to go idle.
    void CloseWithLabel();
    void SubmitClosed();
    void AwaitLabel();
    // Prepares the display buffer's frame on the processor's thread and
    // presents it on this one, then takes the window's events.
    void Flip();
    // Flips as a game's flip call does: the frame is prepared on the
    // processor's thread behind the work submitted and presented on a
    // presenting thread of the fixture's, and the call returns at once. The
    // window's events are left to whoever takes them. Once a flip is
    // queued, the fixture makes no other kind: two threads would present.
    void QueueFlip();

    // Readbacks of guest images as the GPU holds them, on the recording
    // thread with nothing in flight; empty when the cache has no image.
    // The scene colour in floats, RGBA per texel.
    std::vector<Rgba> SceneColor();
    // An RGBA8 target's texels (the post-processing target, the display
    // buffer), row-major words.
    std::vector<u32> Pixels8(u64 address);
    // Level 0 of a host image in the general layout, as stored; on the
    // recording thread with nothing in flight.
    std::vector<u8> ReadHostImage(vk::Image image, u32 width, u32 height, u32 bytes_per_texel);
    // Half floats to floats, four channels a texel.
    static std::vector<Rgba> Halves(const std::vector<u8>& bytes);
    // A display-buffer word (BGRA in memory) within 2 of a colour in each
    // of red, green and blue.
    static bool NearBgra(u32 word, const Rgba& colour);
    // The window as the X server shows it: captured again until it shows
    // what `shows` accepts (a busy machine draws the last flip late), for up
    // to 60 s, then the last capture.
    X11Capture::Image Screenshot(const std::function<bool(const X11Capture::Image&)>& shows);

    // Runs f on the recording thread with the draw path idle.
    void OnRecorder(const std::function<void()>& f);

    Vulkan::Rasterizer& Draw() { return *rasterizer; }
    Vulkan::TemporalUpscaler& Upscaler();
    Vulkan::Presenter& Presenting() { return *presenter; }
    Vulkan::Scheduler& RenderScheduler() { return *scheduler; }

    // Changes the draw path's options after Start() has set the fixture's
    // hashes in the upscaler's; none: the options as read.
    std::function<void(Vulkan::RasterizerOptions&)> draw_options;

    CacheTest::GuestMemory small{Base, 8 * MiB};
    CacheTest::GuestMemory targets{TargetBase, TargetBytes};
    std::vector<u32> stream;
    u32 frames_drawn = 0;

  private:
    std::vector<u8> Download(u64 address, u32 bytes_per_texel);

    void Ctx(u32 reg, u32 value);
    void Sh(u32 reg, u32 value);
    void Uconfig(u32 reg, u32 value);
    void FloatCtx(u32 reg, float value);
    void DrawAuto(u32 vertices);
    void Target(u32 slot, u64 address, u32 format, u32 number_type);
    void NoTargetsFrom(u32 slot);
    void Viewport();
    void NoDepth();
    void DepthTarget();
    void FetchVs(u64 vs, u64 table);
    void TexturePs(u64 texture, u32 format, u32 number_type);

    void GBufferPass(const FrameSpec& spec);
    void ScenePass();
    void KernelDispatch();
    void PostPass();
    void UiPass(u64 target, u64 vs);
    void DisplayPass();

    std::unique_ptr<Frontend::WindowSDL> window;
    std::unique_ptr<AmdGpu::Liverpool> liverpool;
    std::unique_ptr<Vulkan::Presenter> presenter;
    Vulkan::Rasterizer* rasterizer = nullptr;
    Vulkan::Scheduler* scheduler = nullptr;
    Vulkan::Runtime* runtime = nullptr;
    class Interrupts;
    std::unique_ptr<Interrupts> interrupts;
    class FlipQueue;
    std::unique_ptr<FlipQueue> flip_queue;
};

} // namespace GameFrame
