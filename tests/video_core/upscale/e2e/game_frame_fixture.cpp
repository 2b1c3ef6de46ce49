/*
 * Builds a small synthetic game frame as guest command packets, runs it through the real command
 * processor, rasterizer and presenter, and reads the results back. SetUp writes shaders, vertices
 * and tables into guest memory, Start creates the window, processor and presenter, and the pass
 * methods append packets to a shared stream that is then submitted. A frame is a G-buffer, a scene
 * colour pass, an optional dispatch, a post pass, an optional interface and a display pass. Flips
 * are prepared on the processor's thread, then presented by the caller or by a queue's thread.
 * Reads of images go through the recording thread, so they see the work recorded before them.
 */
#include "game_frame_fixture.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "../../gcn_test_program.h"
#include "common/elf_info.h"
#include "common/thread.h"
#include "core/libraries/gnmdriver/builders.h"
#include "core/libraries/videoout/buffer.h"
#include "gpu/window/overlay_port.h"
#include "gpu/window/window.h"
#include "runtime/fault.h"
#include "runtime/runtime.h"
#include "runtime/services.h"
#include "shader_recompiler/guest_memory.h"
#include "ui/zarn_overlay.h"
#include "ui/zarn_overlay_port.h"
#include "settings/zarn_settings.h"
#include "amdgpu/liverpool.h"
#include "video_core/upscale/camera_motion.h"
#include "video_core/diagnostics/frame_capture.h"
#include "video_core/present/presenter.h"
#include "video_core/draw/rasterizer.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/upscale/temporal_upscaler.h"
#include "ui/zarn_presenter_port.h"

namespace GameFrame {

using namespace std::chrono_literals;

// Corners are in pixels of the 1920x1080 frame with y downwards. PutTriangles draws from these
// numbers and SceneAt tests points against them, so the picture and its expectation cannot drift
// apart. The two triangles overlap, for example at (1200, 400), where the second one's colour
// shows.
const std::array<Triangle, 2> SceneTriangles{{
    {{{{301.3f, 207.7f}, {1402.6f, 331.1f}, {655.2f, 913.4f}}}, {0.9f, 0.6f, 0.1f, 1.0f}},
    {{{{1013.4f, 120.2f}, {1811.9f, 702.6f}, {1222.7f, 1003.3f}}}, {0.2f, 0.8f, 0.4f, 1.0f}},
}};

const std::array<Triangle, 2> UiTriangles{{
    {{{{100.0f, 980.0f}, {108.0f, 980.0f}, {160.0f, 1040.0f}}}, UiColour},
    {{{{230.0f, 980.0f}, {238.0f, 980.0f}, {186.0f, 1040.0f}}}, UiColour},
}};

namespace {

// Offsets in the small mapping.
constexpr u64 GBufferVs = 0x1000;
// Program registers take an address shifted right by 8, so a shader placed at an offset that is
// not a multiple of 256 would lose its low bits.
constexpr u64 GBufferPs = 0x2000;
constexpr u64 FetchVsCode = 0x3000;
constexpr u64 UiVsCode = 0x4000;
constexpr u64 FetchCode = 0x5000;
constexpr u64 ColourPs = 0x6000;
constexpr u64 TexturePsCode = 0x7000;
constexpr u64 KernelCs = 0x8000;
constexpr u64 CameraBlocks = 0x10000; // two blocks, alternating by frame
constexpr u64 NoCamera = 0x11000;     // zeros: not a camera
constexpr u64 Tint = 0x12000;         // (1, 1, 1, 1) for ps_texture
constexpr u64 SceneTable = 0x20000;
constexpr u64 UiTable = 0x20100;
constexpr u64 CoverTable = 0x20200;
constexpr u64 ScenePositions = 0x21000;
constexpr u64 SceneColours = 0x22000;
constexpr u64 UiPositions = 0x23000;
constexpr u64 UiColours = 0x24000;
constexpr u64 CoverPositions = 0x25000;
constexpr u64 CoverUvs = 0x26000;
// Packets may fill 0x100000 bytes from here, 262144 dwords; Submit and CloseWithLabel assert this
// before they copy.
constexpr u64 Commands = 0x100000;
constexpr u64 FrameLabel = 0x30000; // the frame's end-of-pipe label

using GcnTest::Type3;
using GcnTest::WriteShader;

std::vector<u32> Gcn(const std::string& name) {
    return GcnTest::ReadProgram(GAME_FRAME_GCN_DIR, name);
}

// A V# of float4 records.
std::array<u32, 4> FloatSharp(u64 address, u32 records) {
    // The second dword holds the upper 16 address bits and, above them, the stride of 16 bytes.
    // With a stride set, the third dword counts records, not bytes.
    return {static_cast<u32>(address), (static_cast<u32>(address >> 32) & 0xFFFF) | (16u << 16),
            records, (4 | 5 << 3 | 6 << 6 | 7 << 9) | 7u << 12 | 14u << 15};
}

// The two attribute buffers a fetch table names, at dwords 4 and 8.
void PutTable(u64 table, u64 positions, u64 attributes, u32 count) {
    // Dwords 4 and 8 are bytes 16 and 32; the first 16 bytes of the table are left as they were.
    // Both buffers get the same record count, one record per vertex.
    const std::array<u32, 4> p = FloatSharp(positions, count);
    const std::array<u32, 4> a = FloatSharp(attributes, count);
    std::memcpy(reinterpret_cast<u8*>(table) + 16, p.data(), 16);
    std::memcpy(reinterpret_cast<u8*>(table) + 32, a.data(), 16);
}

void PutFloats(u64 address, const std::vector<float>& values) {
    std::memcpy(reinterpret_cast<void*>(address), values.data(), values.size() * 4);
}

// Clip-space corners and per-vertex colours of pixel-space triangles.
void PutTriangles(u64 positions, u64 colours, const std::vector<Triangle>& triangles) {
    std::vector<float> p;
    std::vector<float> c;
    for (const Triangle& t : triangles) {
        for (const auto& [x, y] : t.corners) {
            // This is the inverse of the transform that Viewport sets up, with no flip of y: a
            // corner at x = 100 becomes 100 / 1920 * 2 - 1 = -0.8958, and the viewport's 960 *
            // -0.8958 + 960 gives 100 again. All vertices share z = 0.5, so overlaps are settled
            // by draw order.
            p.insert(p.end(), {x / Width * 2.0f - 1.0f, y / Height * 2.0f - 1.0f, 0.5f, 1.0f});
            c.insert(c.end(), t.colour.begin(), t.colour.end());
        }
    }
    PutFloats(positions, p);
    PutFloats(colours, c);
}

using Block = std::array<float, Vulkan::CameraMotion::BlockFloats>;

// The game's camera block: the identity rotation, the world-to-view
// translation t, the scene render size 1920x1080.
Block CameraBlock(std::array<float, 3> t) {
    // Entries not written below stay zero.
    Block f{};
    f[0] = Far;
    f[1] = 1.0f / Far;
    f[4] = static_cast<float>(Width);
    f[5] = static_cast<float>(Height);
    // Two 3x4 row-major matrices, from floats 8 and 180. With the identity as rotation, the
    // inverse of a translation t is just -t, so the second matrix undoes the first. For row 1 the
    // one lands in f[13] and t[1] in f[15].
    for (u32 row = 0; row < 3; ++row) {
        f[8 + row * 4 + row] = 1.0f;
        f[8 + row * 4 + 3] = t[row];
        f[180 + row * 4 + row] = 1.0f;
        f[180 + row * 4 + 3] = -t[row];
    }
    // The projection's terms, laid out as a row-major 4x4 matrix from float 52. P22 and P23 also
    // give the plane's depth in GBufferPass, so the block and the drawn depth have to use the same
    // values.
    f[52] = P00;
    f[57] = P11;
    f[62] = P22;
    f[63] = P23;
    return f;
}

// Which side of the edge a to b the point lies on, as the rasterizer's
// top-left rule would weigh it up to ties (which the tests avoid).
float Edge(const std::array<float, 2>& a, const std::array<float, 2>& b, float x, float y) {
    // The z component of the cross product of b - a and the point minus a; zero means the point is
    // on the line through a and b.
    return (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]);
}

// Accepts both windings, because the three signs need only agree. For the first scene triangle and
// the point (700, 600) the edges give about 382840, 208148 and 142528, all positive, so the point
// is inside.
bool Inside(const Triangle& t, float x, float y) {
    const float e0 = Edge(t.corners[0], t.corners[1], x, y);
    const float e1 = Edge(t.corners[1], t.corners[2], x, y);
    const float e2 = Edge(t.corners[2], t.corners[0], x, y);
    return (e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0);
}

} // namespace

// The last triangle that contains the point wins, as in ScenePass, where equal depths pass the
// test and nothing writes depth. Reordering SceneTriangles therefore changes both results alike.
Rgba SceneAt(float x, float y) {
    Rgba colour = Background;
    for (const Triangle& t : SceneTriangles) {
        if (Inside(t, x, y)) colour = t.colour;
    }
    return colour;
}

// Drops interrupts: completion is found by polling instead, through IsGpuIdle in Submit or the
// memory label in AwaitLabel.
class GameFrameFixture::Interrupts final : public AmdGpu::InterruptSink {
  public:
    void Signal(u32) override {}
};

// Shows the frames the processor's thread prepared, in order, as video
// out's presenting thread does; frames still queued at its end are shown,
// which hands them back to the presenter.
class GameFrameFixture::FlipQueue {
  public:
    explicit FlipQueue(Vulkan::Presenter& presenter_)
        : presenter{presenter_}, thread{[this](std::stop_token stop) { Run(stop); }} {}

    void Push(Vulkan::Frame* frame) {
        {
            std::scoped_lock lock{mutex};
            frames.push_back(frame);
        }
        // Notified after the lock is released, so the woken thread does not run straight into a
        // held mutex.
        cv.notify_one();
    }

  private:
    void Run(std::stop_token stop) {
        Common::SetCurrentThreadName("zarn:Present");
        for (;;) {
            Vulkan::Frame* frame;
            {
                std::unique_lock lock{mutex};
                // The wait ends when a frame is there or a stop is asked for. Only an empty queue
                // ends the loop, so with three frames queued at the stop, three are presented and
                // the fourth pass returns.
                cv.wait(lock, stop, [this] { return !frames.empty(); });
                if (frames.empty()) return;
                frame = frames.front();
                frames.pop_front();
            }
            // Presented outside the lock, so that the processor's thread can push the next frame
            // while this one is being shown.
            presenter.Present(frame, false);
        }
    }

    Vulkan::Presenter& presenter;
    std::mutex mutex;
    std::condition_variable_any cv;
    std::deque<Vulkan::Frame*> frames;
    // Must stay the last member: the thread starts only when the mutex, the condition and the
    // queue exist. On destruction it goes first, asking for the stop and joining while they are
    // still alive.
    std::jthread thread;
};

// Defaulted here and not earlier, since Interrupts and FlipQueue are complete only from this point
// and destroying their owners needs the full types.
GameFrameFixture::GameFrameFixture() = default;
GameFrameFixture::~GameFrameFixture() = default;

void GameFrameFixture::SetUpTestSuite() {
    runtime_fault_install();
    gpu_enabled = true;
    // The recompiler reads guest shaders through the runtime, as the
    // executable sets it up.
    Shader::SetRuntimeQueries({nullptr, runtime_memory_region_backing});
}

// Get hands out a reference, so these values stay set after the call. Start later writes further
// fields of the same settings and leaves these alone.
void GameFrameFixture::UseMethod(int method) {
    ZarnSettings::Values& s = ZarnSettings::Get();
    s.upscaler = method;
    s.preset = 0;
    s.output_res = 1;
    s.jitter = true;
    s.sharpen = false;
    s.sharpness = 0.0f;
    s.reactive = false;
    s.debug_view = 0;
    s.render_width = 1920;
    s.render_height = 1080;
    s.upscaler_status = nullptr;
    ZarnRuntime::DisabledOptimizations() = 0;
}

void GameFrameFixture::SetUp() {
    const auto at = [](u64 offset) { return Base + offset; };
    WriteShader(at(GBufferVs), Gcn("vs_cover"), 0x5ca1ab1e0010);
    WriteShader(at(GBufferPs), Gcn("ps_gbuffer"), 0x5ca1ab1e0011);
    WriteShader(at(FetchVsCode), Gcn("vs_fetch"), 0x5ca1ab1e0012);
    // The same program as at FetchVsCode under another hash. Start names this hash as the
    // interface trigger, so a draw counts as interface by which copy it uses, not by what it
    // draws.
    WriteShader(at(UiVsCode), Gcn("vs_fetch"), UiVsHash);
    // The fetch shader is copied as bare code without a hash of its own; the vertex shader reaches
    // it through the address that FetchVs puts in user data.
    const std::vector<u32> fetch = Gcn("fetch");
    std::memcpy(small.Bytes(FetchCode), fetch.data(), fetch.size() * 4);
    WriteShader(at(ColourPs), Gcn("ps_colour"), 0x5ca1ab1e0013);
    WriteShader(at(TexturePsCode), Gcn("ps_texture"), 0x5ca1ab1e0014);
    WriteShader(at(KernelCs), Gcn("cs_store"), BeforeCsHash);
    PutFloats(at(Tint), {1.0f, 1.0f, 1.0f, 1.0f});

    // The scene: the background over the whole frame, then its triangles.
    std::vector<Triangle> scene{
        {{{{-10.0f, -10.0f}, {3 * Width, -10.0f}, {-10.0f, 3 * Height}}}, Background}};
    // The background must come first, or it would cover the triangles. Its long edge passes well
    // outside the frame: at the far corner (1920, 1080) the weights 1930 / 5770 + 1090 / 3250 come
    // to about 0.67, below 1.
    scene.insert(scene.end(), SceneTriangles.begin(), SceneTriangles.end());
    PutTriangles(at(ScenePositions), at(SceneColours), scene);
    // Nine vertices: the background and two scene triangles, three each. ScenePass draws the same
    // number, so a triangle added to the scene changes both.
    PutTable(at(SceneTable), at(ScenePositions), at(SceneColours), 9);
    PutTriangles(at(UiPositions), at(UiColours), {UiTriangles.begin(), UiTriangles.end()});
    PutTable(at(UiTable), at(UiPositions), at(UiColours), 6);
    // One triangle that covers the clip square, with corners (-1, -1), (3, -1) and (-1, 3). The
    // coordinates below run from 0 to 2 along it, so the visible part spans 0 to 1: clip (1, 1)
    // samples (1, 1).
    PutFloats(at(CoverPositions), {-1, -1, 0.5f, 1, 3, -1, 0.5f, 1, -1, 3, 0.5f, 1});
    PutFloats(at(CoverUvs), {0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0});
    PutTable(at(CoverTable), at(CoverPositions), at(CoverUvs), 3);
}

void GameFrameFixture::Start(u32 window_width, u32 window_height) {
    Vulkan::FrameCapture::AddDisplayBuffer(DisplayAddress);
    // The pipeline cache keeps its records under the game's serial.
    Common::ElfInfo::Instance().Fill("ZNGF00001", "game frame", 0, 0);

    ZarnSettings::Values& settings = ZarnSettings::Get();
    settings.fsr1 = false;
    settings.rcas = false;
    settings.frames_queued = 1;
    settings.vsync = true;
    Frontend::SetOverlayPort(ZarnOverlay::Port());
    window = std::make_unique<Frontend::WindowSDL>(window_width, window_height, "game frame");
    interrupts = std::make_unique<Interrupts>();
    // The processor gets the interrupt sink by reference, so the sink is made first, and Stop does
    // not destroy it while the processor exists.
    liverpool = std::make_unique<AmdGpu::Liverpool>(AmdGpu::RuntimeMemoryChecker(), *interrupts,
                                                    AmdGpu::LiverpoolOptions{});
    Vulkan::SetPresenterOverlay(ZarnOverlay::PresenterPort());
    presenter = std::make_unique<Vulkan::Presenter>(
        *window, liverpool.get(),
        [this](const Vulkan::Instance& instance, Vulkan::Scheduler& render, Vulkan::Runtime& rt,
               AmdGpu::Liverpool* processor, const Vulkan::DrawPathStartup& startup)
            -> std::unique_ptr<Vulkan::PresenterRasterizer> {
            Vulkan::RasterizerOptions options = Vulkan::ReadRasterizerOptions(startup);
            options.pipeline_cache.cpus = 4;
            options.pipeline_cache.force_sync_shaders = true;
            // These are the hashes SetUp wrote with cs_store and the interface copy of vs_fetch,
            // so KernelDispatch and UiPass supply the shaders the upscaler is told to look for.
            options.upscaler.upscale_before_hash = BeforeCsHash;
            options.upscaler.ui_trigger_hash = UiVsHash;
            // Runs last, so a test can override any of the options set above. It has to be
            // assigned before Start.
            if (draw_options) draw_options(options);
            auto made =
                std::make_unique<Vulkan::Rasterizer>(instance, render, rt, processor, options);
            // Plain pointers for the tests' use: the presenter owns the rasterizer that is
            // returned, and Stop destroys it along with the presenter.
            rasterizer = made.get();
            scheduler = &render;
            runtime = &rt;
            return made;
        },
        Vulkan::ReadPresenterOptions());
    // The presenter has to call the factory during its construction. A failed assertion leaves
    // only this function, so a caller that goes on must check for fatal failures itself.
    ASSERT_NE(rasterizer, nullptr);
}

void GameFrameFixture::Stop() {
    // The processor stops before the draw path it calls goes, and the
    // frames it prepared are shown before the presenter goes.
    liverpool.reset();
    flip_queue.reset();
    presenter.reset();
    rasterizer = nullptr;
    // The window goes after the presenter, which was built on it. A test may call Stop itself:
    // TearDown's second call then finds the owners already empty.
    window.reset();
    Frontend::SetOverlayPort({});
}

void GameFrameFixture::TearDown() {
    Stop();
}

// Valid only between Start and Stop, because it dereferences the rasterizer.
Vulkan::TemporalUpscaler& GameFrameFixture::Upscaler() {
    return rasterizer->GetTemporalUpscaler();
}

// A register write is a header, the register's offset from its block's base, and the value. The
// header's count is the number of following dwords less one, so 1 for these two; Ctx(0xA318, v)
// stores offset 0x318. Registers keep their values between draws, so each pass must reset what an
// earlier one left.
void GameFrameFixture::Ctx(u32 reg, u32 value) {
    stream.insert(stream.end(), {Type3(0x69, 1), reg - 0xA000, value});
}
void GameFrameFixture::Sh(u32 reg, u32 value) {
    stream.insert(stream.end(), {Type3(0x76, 1), reg - 0x2C00, value});
}
void GameFrameFixture::Uconfig(u32 reg, u32 value) {
    stream.insert(stream.end(), {Type3(0x79, 1), reg - 0xC000, value});
}
void GameFrameFixture::FloatCtx(u32 reg, float value) {
    Ctx(reg, std::bit_cast<u32>(value));
}

void GameFrameFixture::DrawAuto(u32 vertices) {
    // The position is kept as an index and the pointer taken after resize, since growing the
    // stream may move it. The builder fills exactly the seven dwords reserved here.
    const std::size_t at = stream.size();
    stream.resize(at + 7);
    ASSERT_EQ(Libraries::GnmDriver::sceGnmDrawIndexAuto(stream.data() + at, 7, vertices, 0), 0);
}

// A linear 1920x1080 colour target: format 10 (8_8_8_8) or 12
// (16_16_16_16), number type 0 (Unorm) or 7 (Float).
void GameFrameFixture::Target(u32 slot, u64 address, u32 format, u32 number_type) {
    // Slots are 15 registers apart, so slot 1 starts at 0xA327. Pitch and slice are stored in 8x8
    // tiles less one: 1920 / 8 - 1 = 239 and 1920 * 1080 / 64 - 1 = 32399. The scene's format 12
    // with number type 7 packs to 0x730.
    const u32 reg = 0xA318 + slot * 15;
    Ctx(reg, static_cast<u32>(address >> 8));
    Ctx(reg + 1, Width / 8 - 1);
    Ctx(reg + 2, Width * Height / 64 - 1);
    Ctx(reg + 4, format << 2 | number_type << 8);
    Ctx(reg + 5, 8); // linear aligned
}

// Clears only the format register of each remaining slot, which is enough to unbind it. Without
// this, the G-buffer's targets 1 to 4 would stay bound in the passes that draw to one target.
void GameFrameFixture::NoTargetsFrom(u32 slot) {
    for (; slot < 5; ++slot) {
        Ctx(0xA318 + slot * 15 + 4, 0);
    }
}

// Viewport and scissors over the whole frame; depth from 0 to 1.
void GameFrameFixture::Viewport() {
    Ctx(0xA00C, 0);
    Ctx(0xA00D, Width | (Height << 16));
    Ctx(0xA081, 0x80000000);
    Ctx(0xA082, Width | (Height << 16));
    Ctx(0xA090, 0x80000000);
    Ctx(0xA091, Width | (Height << 16));
    Ctx(0xA206, 0x3F);
    FloatCtx(0xA10F, Width / 2.0f);
    FloatCtx(0xA110, Width / 2.0f);
    FloatCtx(0xA111, Height / 2.0f);
    FloatCtx(0xA112, Height / 2.0f);
    // Depth becomes 0.5 * z + 0.5, so the z of 0.5 that PutTriangles writes ends up as 0.75.
    FloatCtx(0xA113, 0.5f);
    FloatCtx(0xA114, 0.5f);
    Uconfig(0xC242, 4); // triangle list
}

void GameFrameFixture::NoDepth() {
    // Clears both the depth format and the depth test, which would otherwise carry over from
    // ScenePass.
    Ctx(0xA010, 0);
    Ctx(0xA200, 0);
}

// The G-buffer depth: Z_32_FLOAT over the frame.
void GameFrameFixture::DepthTarget() {
    Ctx(0xA010, 3u | 5u << 20);
    Ctx(0xA012, static_cast<u32>(DepthAddress >> 8));
    Ctx(0xA014, static_cast<u32>(DepthAddress >> 8));
    // The same tile units as in Target, here packed into one register: 239 for the width and 134
    // for the height.
    Ctx(0xA016, (Width / 8 - 1) | (Height / 8 - 1) << 11);
    Ctx(0xA017, Width * Height / 64 - 1);
}

// vs_fetch over a fetch table; one parameter into the pixel shader.
void GameFrameFixture::FetchVs(u64 vs, u64 table) {
    Sh(0x2C48, static_cast<u32>(vs >> 8));
    Sh(0x2C49, static_cast<u32>(vs >> 40));
    // The count of user data dwords sits above bit 0. It has to match the four written below: the
    // fetch shader's address and the table's, each in two halves. These are full byte addresses,
    // unlike the program address above, which is shifted by 8.
    Sh(0x2C4B, 4u << 1);
    const u64 fetch = Base + FetchCode;
    Sh(0x2C4C, static_cast<u32>(fetch));
    Sh(0x2C4D, static_cast<u32>(fetch >> 32));
    Sh(0x2C4E, static_cast<u32>(table));
    Sh(0x2C4F, static_cast<u32>(table >> 32));
    Ctx(0xA1B1, 0); // SPI_VS_OUT_CONFIG: one parameter
    Ctx(0xA191, 0); // SPI_PS_INPUT_CNTL_0: parameter 0
    Ctx(0xA1B3, 2); // SPI_PS_INPUT_ENA: perspective centre
    Ctx(0xA1B4, 2); // SPI_PS_INPUT_ADDR
    Ctx(0xA1B6, 1); // SPI_PS_IN_CONTROL: one input
}

// ps_texture over a linear 1920x1080 texture, point-sampled and clamped,
// tinted by (1, 1, 1, 1).
void GameFrameFixture::TexturePs(u64 texture, u32 format, u32 number_type) {
    const u64 ps = Base + TexturePsCode;
    Sh(0x2C08, static_cast<u32>(ps >> 8));
    Sh(0x2C09, static_cast<u32>(ps >> 40));
    Sh(0x2C0B, 16u << 1);
    // The sixteen dwords are laid out as the shader reads them: the texture in 0 to 7, the sampler
    // in 8 to 11 and the tint's buffer in 12 to 15.
    std::array<u32, 16> user{};
    user[0] = static_cast<u32>(texture >> 8);
    user[1] = (static_cast<u32>(texture >> 40) & 0xFF) | format << 20 | number_type << 26;
    user[2] = (Width - 1) | (Height - 1) << 14;
    user[3] = (4 | 5 << 3 | 6 << 6 | 7 << 9) | (8u << 20) | (9u << 28); // linear, 2D
    user[4] = (Width - 1) << 13;
    user[8] = 2 | (2 << 3) | (2 << 6);
    const std::array<u32, 4> tint = FloatSharp(Base + Tint, 1);
    std::copy(tint.begin(), tint.end(), user.begin() + 12);
    user[13] &= 0xFFFF; // stride 0: one 16-byte record
    // Without a stride the record count is a size in bytes, so the 1 from FloatSharp must become
    // 16.
    user[14] = 16;
    for (u32 i = 0; i < user.size(); ++i) {
        Sh(0x2C0C + i, user[i]);
    }
}

void GameFrameFixture::GBufferPass(const FrameSpec& spec) {
    u64 block = Base + NoCamera;
    if (spec.camera) {
        // The block is written now, while the packets only run at the submission. Frames 0 and 1
        // use offsets 0 and 0x400 and frame 2 uses 0 again, so a third frame appended before a
        // submission would overwrite the first one's camera.
        block = Base + CameraBlocks + (frames_drawn % 2) * 0x400;
        const Block b = CameraBlock(spec.camera_at);
        std::memcpy(reinterpret_cast<void*>(block), b.data(), sizeof(b));
    }
    const u64 ps = Base + GBufferPs;
    const u64 vs = Base + GBufferVs;
    Sh(0x2C08, static_cast<u32>(ps >> 8));
    Sh(0x2C09, static_cast<u32>(ps >> 40));
    Sh(0x2C0B, 4u << 1);
    Sh(0x2C0C, static_cast<u32>(block));
    Sh(0x2C0D, static_cast<u32>(block >> 32));
    Sh(0x2C0E, Vulkan::CameraMotion::BlockBytes);
    Sh(0x2C0F, 0x24FAC);
    Sh(0x2C48, static_cast<u32>(vs >> 8));
    Sh(0x2C49, static_cast<u32>(vs >> 40));
    Sh(0x2C4B, 0);
    Ctx(0xA202, (1u << 4) | (0xCCu << 16));
    // Four bits per target, so five targets make 0xFFFFF, and likewise one 9 each below. The
    // single-target passes go back to 0xF and 9.
    Ctx(0xA08E, 0xFFFFF);
    Ctx(0xA08F, 0xFFFFF);
    Ctx(0xA1C5, 0x99999);
    for (u32 slot = 0; slot < 5; ++slot) {
        Target(slot, TargetBase + slot * GBufferStride, 10, 0);
    }
    DepthTarget();
    Ctx(0xA200, 0x2 | 0x4 | 7u << 4); // Z enable, write, ALWAYS
    Ctx(0xA1B6, 0);                   // no inputs
    Viewport();
    // Every fragment on the plane.
    FloatCtx(0xA113, 0.0f);
    // With a scale of 0 each vertex gets this depth whatever its z. It has to follow Viewport,
    // which writes 0.5 to both registers, and the next pass's Viewport restores them.
    FloatCtx(0xA114, P22 + P23 / PlaneZ);
    DrawAuto(3);
}

// Nine vertices in front of the G-buffer depth, which it tests but keeps
// (a test of ALWAYS without writes would need no depth target): the
// draw path jitters it as scene geometry.
void GameFrameFixture::ScenePass() {
    const u64 ps = Base + ColourPs;
    Sh(0x2C08, static_cast<u32>(ps >> 8));
    Sh(0x2C09, static_cast<u32>(ps >> 40));
    Sh(0x2C0B, 0);
    FetchVs(Base + FetchVsCode, Base + SceneTable);
    Ctx(0xA08E, 0xF);
    Ctx(0xA08F, 0xF);
    Ctx(0xA1C5, 9);
    Target(0, SceneAddress, 12, 7);
    NoTargetsFrom(1);
    DepthTarget();
    Ctx(0xA200, 0x2 | 3u << 4); // Z enable, LEQUAL, no write
    Viewport();
    DrawAuto(9);
}

// cs_store: 64 threads store their index at KernelOutput.
void GameFrameFixture::KernelDispatch() {
    const u64 cs = Base + KernelCs;
    Sh(0x2E07, 64);
    Sh(0x2E08, 1);
    Sh(0x2E09, 1);
    Sh(0x2E0C, static_cast<u32>(cs >> 8));
    Sh(0x2E0D, static_cast<u32>(cs >> 40));
    Sh(0x2E13, 4u << 1);
    Sh(0x2E40, static_cast<u32>(KernelOutput));
    Sh(0x2E41, static_cast<u32>(KernelOutput >> 32));
    // The buffer has no stride, so this is its size in bytes: 64 threads with one 4-byte index
    // each.
    Sh(0x2E42, 256);
    Sh(0x2E43, 0x24FAC);
    stream.insert(stream.end(), {Type3(0x15, 3), 1, 1, 1, 1});
}

// The scene colour sampled into the RGBA8 target, texel for pixel.
void GameFrameFixture::PostPass() {
    TexturePs(SceneAddress, 12, 7);
    FetchVs(Base + FetchVsCode, Base + CoverTable);
    Target(0, PostAddress, 10, 0);
    NoTargetsFrom(1);
    NoDepth();
    Viewport();
    DrawAuto(3);
}

void GameFrameFixture::UiPass(u64 target, u64 vs) {
    const u64 ps = Base + ColourPs;
    Sh(0x2C08, static_cast<u32>(ps >> 8));
    Sh(0x2C09, static_cast<u32>(ps >> 40));
    Sh(0x2C0B, 0);
    FetchVs(vs, Base + UiTable);
    Target(0, target, 10, 0);
    // Target writes the format register without the component swap, so this second write must come
    // after it. Format 10 with the swap bit gives 0x828.
    if (target == DisplayAddress) {
        Ctx(0xA318 + 4, 10u << 2 | 1u << 11); // BGRA in memory
    }
    NoTargetsFrom(1);
    NoDepth();
    Viewport();
    DrawAuto(6);
}

// The RGBA8 target sampled into the display buffer, which holds BGRA.
void GameFrameFixture::DisplayPass() {
    TexturePs(PostAddress, 10, 0);
    FetchVs(Base + FetchVsCode, Base + CoverTable);
    Target(0, DisplayAddress, 10, 0);
    Ctx(0xA318 + 4, 10u << 2 | 1u << 11);
    NoTargetsFrom(1);
    NoDepth();
    Viewport();
    DrawAuto(3);
}

// Only records packets; nothing runs until a submission, although GBufferPass writes its camera
// block to guest memory at once. The order follows the data: the post pass samples the scene, and
// the display pass samples the post target with any interface already on it.
void GameFrameFixture::AppendFrame(const FrameSpec& spec) {
    Ctx(0xA202, (1u << 4) | (0xCCu << 16)); // CB_COLOR_CONTROL: normal, copy
    GBufferPass(spec);
    ScenePass();
    if (spec.dispatch) KernelDispatch();
    Ctx(0xA08E, 0xF);
    Ctx(0xA08F, 0xF);
    Ctx(0xA1C5, 9);
    PostPass();
    if (spec.ui && !spec.ui_into_display) UiPass(PostAddress, Base + UiVsCode);
    DisplayPass();
    if (spec.ui && spec.ui_into_display) UiPass(DisplayAddress, Base + UiVsCode);
    // The same triangles drawn with the plain copy of vs_fetch, so this draw does not carry the
    // interface trigger's hash.
    if (spec.overlay) UiPass(DisplayAddress, Base + FetchVsCode);
    // Counted after recording, so GBufferPass picks its block by the number of earlier frames,
    // while CloseWithLabel writes a number that includes this one.
    ++frames_drawn;
}

void GameFrameFixture::Submit() {
    ASSERT_LE(stream.size() * 4, 0x100000u);
    std::memcpy(small.Bytes(Commands), stream.data(), stream.size() * 4);
    liverpool->SubmitGfx({reinterpret_cast<const u32*>(Base + Commands), stream.size()}, {});
    liverpool->SubmitDone();
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!liverpool->IsGpuIdle()) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "the processor did not finish";
        std::this_thread::sleep_for(1ms);
    }
    // An idle processor may have left work with the recording thread. This empty call returns only
    // once that thread has reached it and Finish has run.
    OnRecorder([] {});
    stream.clear();
}

// Ends the stream with a packet that writes frames_drawn to the label when the preceding work is
// done, and copies it to guest memory without submitting. SubmitClosed and then AwaitLabel
// complete the sequence.
void GameFrameFixture::CloseWithLabel() {
    const u64 label = Base + FrameLabel;
    stream.insert(stream.end(), {Type3(0x47, 4), 0x504, static_cast<u32>(label),
                                 static_cast<u32>(label >> 32) | 1u << 29, frames_drawn, 0});
    ASSERT_LE(stream.size() * 4, 0x100000u);
    std::memcpy(small.Bytes(Commands), stream.data(), stream.size() * 4);
}

void GameFrameFixture::SubmitClosed() {
    // Only the stream's size is used here; the packets come from the copy CloseWithLabel made.
    // Anything appended in between would lengthen the submission without being in that copy.
    liverpool->SubmitGfx({reinterpret_cast<const u32*>(Base + Commands), stream.size()}, {});
    liverpool->SubmitDone();
}

void GameFrameFixture::AwaitLabel() {
    const std::atomic_ref<u32> written{*reinterpret_cast<u32*>(Base + FrameLabel)};
    const auto end = std::chrono::steady_clock::now() + 60s;
    // Tests for equality, so no frame may be appended between CloseWithLabel and this wait. The
    // atomic load makes each pass read memory again, since the label is written behind this
    // thread's back.
    while (written.load(std::memory_order_acquire) != frames_drawn) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "the frame's label was not written";
        std::this_thread::sleep_for(1ms);
    }
    stream.clear();
}

namespace {

Libraries::VideoOut::BufferAttributeGroup DisplayGroup() {
    Libraries::VideoOut::BufferAttributeGroup group{};
    group.is_occupied = true;
    group.attrib.pixel_format = Libraries::VideoOut::PixelFormat::A8R8G8B8Srgb;
    group.attrib.tiling_mode = 1; // linear
    group.attrib.width = Width;
    group.attrib.height = Height;
    group.attrib.pitch_in_pixel = Width;
    return group;
}

} // namespace

void GameFrameFixture::Flip() {
    // Prepared on the processor's thread, as the video-out driver does: the
    // frame touches the caches the draw path records with.
    Vulkan::Frame* frame = nullptr;
    // Waits for the command, which is what allows the capture by reference and the use of frame
    // right after it.
    liverpool->SendCommand<true>(
        [&] { frame = presenter->PrepareFrame(DisplayGroup(), DisplayAddress); });
    presenter->Present(frame, false);
    window->PollEvents();
}

void GameFrameFixture::QueueFlip() {
    if (!flip_queue) flip_queue = std::make_unique<FlipQueue>(*presenter);
    // Does not wait, so the lambda captures only the fixture and no locals. Frames enter the queue
    // in the order the processor runs these commands, behind the work already submitted.
    liverpool->SendCommand<false>(
        [this] { flip_queue->Push(presenter->PrepareFrame(DisplayGroup(), DisplayAddress)); });
}

void GameFrameFixture::Frame(const FrameSpec& spec) {
    AppendFrame(spec);
    Submit();
    Flip();
}

void GameFrameFixture::Frames(u32 count, const FrameSpec& spec) {
    // Stops after a failed assertion, so that a stuck processor costs one 60 s wait and not one
    // for each remaining frame.
    for (u32 i = 0; i < count && !HasFatalFailure(); ++i) {
        Frame(spec);
    }
}

void GameFrameFixture::OnRecorder(const std::function<void()>& f) {
    // Only this pointer's bytes travel through RunInOrder, and the callee copies the pointer back
    // out of them. Both the pointer and f have to live until the call has run, which the waiting
    // SendCommand and Finish below provide for.
    const std::function<void()>* call = &f;
    // With the draw pipe the recording thread is its stage B, which owns
    // the scene targets: the call goes there in order; without the pipe it
    // runs on the processor's thread, which records.
    liverpool->SendCommand<true>([&] {
        rasterizer->RunInOrder(
            [](AmdGpu::DrawPath*, const u8* bytes) {
                const std::function<void()>* fn;
                std::memcpy(&fn, bytes, sizeof(fn));
                (*fn)();
            },
            &call, sizeof(call), 0);
        rasterizer->Finish();
    });
}

std::vector<u8> GameFrameFixture::Download(u64 address, u32 bytes_per_texel) {
    const u64 bytes = u64{Width} * Height * bytes_per_texel;
    std::vector<u8> out;
    OnRecorder([&] {
        VideoCore::GuestTextureCache& textures = rasterizer->Textures();
        const VideoCore::ImageId id = textures.FindImageFromRange(address, bytes, false);
        // Leaves the result empty when the cache has no image at this address, so callers should
        // check the size before they index.
        if (id == VideoCore::NullImageId) return;
        VideoCore::Image& image = textures.GetImage(id);
        VideoCore::Buffer readback{rasterizer->Device(), 0, bytes,
                                   VideoCore::MemoryType::HostUncached};
        const vk::BufferImageCopy copy{
            0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {Width, Height, 1}};
        runtime->DownloadImage(&image, &readback, {&copy, 1});
        runtime->FlushBarriers();
        // The copy is only recorded until this point; reading the mapped buffer earlier could give
        // bytes not yet written.
        scheduler->Finish();
        out.resize(bytes);
        std::memcpy(out.data(), readback.Mapped().data(), bytes);
    });
    return out;
}

namespace {

float FromHalf(u16 bits) {
    const float sign = (bits & 0x8000) != 0 ? -1.0f : 1.0f;
    const int exponent = (bits >> 10) & 0x1F;
    const int mantissa = bits & 0x3FF;
    // Subnormals and zero have no implicit leading bit: the value is the mantissa times 2^-24, and
    // the sign survives on zero.
    if (exponent == 0) return sign * std::ldexp(static_cast<float>(mantissa), -24);
    if (exponent == 31) return mantissa != 0 ? NAN : sign * INFINITY;
    // Adding 1024 restores the leading bit, and 25 is the bias of 15 plus the 10 mantissa bits.
    // For 0x3C00 the exponent is 15 and the mantissa 0, so 1024 * 2^-10 = 1.
    return sign * std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
}

} // namespace

std::vector<Rgba> GameFrameFixture::Halves(const std::vector<u8>& bytes) {
    // Eight bytes per texel; an incomplete texel at the end is dropped, and empty input gives an
    // empty result.
    std::vector<Rgba> texels(bytes.size() / 8);
    for (std::size_t i = 0; i < texels.size(); ++i) {
        for (u32 c = 0; c < 4; ++c) {
            u16 half;
            std::memcpy(&half, &bytes[i * 8 + c * 2], 2);
            texels[i][c] = FromHalf(half);
        }
    }
    return texels;
}

std::vector<Rgba> GameFrameFixture::SceneColor() {
    return Halves(Download(SceneAddress, 8));
}

std::vector<u8> GameFrameFixture::ReadHostImage(vk::Image image, u32 width, u32 height,
                                                u32 bytes_per_texel) {
    const u64 bytes = u64{width} * height * bytes_per_texel;
    std::vector<u8> out(bytes);
    OnRecorder([&] {
        VideoCore::Buffer readback{rasterizer->Device(), 0, bytes,
                                   VideoCore::MemoryType::HostUncached};
        // A copy may not be recorded inside a rendering scope, so an open one is closed first.
        scheduler->EndRendering();
        const vk::CommandBuffer cmd = scheduler->CommandBuffer();
        // This takes a bare Vulkan image and bypasses the texture cache, so the barrier is issued
        // by hand: earlier writes must be visible to the copy. The image must already be in the
        // general layout, as no transition is made.
        const vk::MemoryBarrier before{vk::AccessFlagBits::eMemoryWrite,
                                       vk::AccessFlagBits::eTransferRead};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eAllCommands,
                            vk::PipelineStageFlagBits::eTransfer, {}, before, {}, {});
        const vk::BufferImageCopy copy{
            0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {width, height, 1}};
        cmd.copyImageToBuffer(image, vk::ImageLayout::eGeneral, readback.Handle(), copy);
        scheduler->Finish();
        std::memcpy(out.data(), readback.Mapped().data(), bytes);
    });
    return out;
}

bool GameFrameFixture::NearBgra(u32 word, const Rgba& colour) {
    for (u32 c = 0; c < 3; ++c) {
        // Red is in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, and alpha is not compared.
        // The colour (0.2, 0.8, 0.4) scales to 51, 204 and 102, which matches the word 0x33CC66,
        // with 2 steps of tolerance per channel.
        const int got = static_cast<int>((word >> (16 - 8 * c)) & 0xFF);
        if (std::abs(got - static_cast<int>(std::lround(colour[c] * 255.0f))) > 2) return false;
    }
    return true;
}

// One word per pixel with the first byte in memory as the low bits, the order NearBgra expects for
// the display buffer. Empty if Download found no image.
std::vector<u32> GameFrameFixture::Pixels8(u64 address) {
    const std::vector<u8> bytes = Download(address, 4);
    std::vector<u32> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), bytes.size());
    return words;
}

X11Capture::Image
GameFrameFixture::Screenshot(const std::function<bool(const X11Capture::Image&)>& shows) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    X11Capture::Image shot;
    // A failed capture becomes an image of width 0 and is never passed to the predicate. After 60
    // s the last capture is returned even if the predicate refused it, so the caller has to check
    // the result again.
    do {
        window->PollEvents();
        std::this_thread::sleep_for(5ms);
        shot = X11Capture::CaptureWindow(reinterpret_cast<unsigned long>(window->GetWindowHandle()))
                   .value_or(X11Capture::Image{});
    } while ((shot.width == 0 || !shows(shot)) && std::chrono::steady_clock::now() < until);
    return shot;
}

} // namespace GameFrame
