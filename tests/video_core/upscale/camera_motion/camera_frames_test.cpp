// Camera motion through the real command processor and rasterizer: a
// G-buffer pass of five colour targets and a depth target binds the game's
// camera block, the camera moves between two frames, and the motion pass over
// that pass's depth gives the vectors worked out by hand. With the draw pipe
// the block is bound from the constant ring, without it from guest memory.
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "../../draw/rasterizer/stream_fixture.h"
#include "video_core/upscale/camera_motion.h"
#include "video_core/diagnostics/frame_capture.h"
#include "video_core/vulkan/platform.h"

namespace RasterizerTest {
namespace {

using Vulkan::CameraMotion;

constexpr float Near = 0.1f;
constexpr float Far = 3000.0f;
// depth = P22 + P23 / z, 0 at the near plane and 1 at the far one.
constexpr float P22 = 1.0f / (1.0f - Near / Far);
constexpr float P23 = -Near * P22;
constexpr float P00 = 1.5f;
constexpr float P11 = 2.0f;

constexpr u64 GBufferVs = Base + 0x5000;
constexpr u64 GBufferPs = Base + 0x6000;
constexpr u64 BlockAddress = Base + 0x20000;
// Five colour targets and the depth target, 8 MiB apart.
constexpr u64 SceneBase = Base + 4 * MiB;
constexpr u64 SceneBytes = 60 * MiB;
constexpr u64 TargetStride = 8 * MiB;
constexpr u64 DepthAddress = SceneBase + 5 * TargetStride;

using Block = std::array<float, CameraMotion::BlockFloats>;

// The camera block as the game lays it out: the identity rotation, the
// world-to-view translation t, and the scene render size.
Block CameraBlock(std::array<float, 3> t, std::array<u32, 2> size) {
    Block f{};
    f[0] = Far;
    f[1] = 1.0f / Far;
    f[4] = static_cast<float>(size[0]);
    f[5] = static_cast<float>(size[1]);
    for (u32 row = 0; row < 3; ++row) {
        f[8 + row * 4 + row] = 1.0f;
        f[8 + row * 4 + 3] = t[row];
        f[180 + row * 4 + row] = 1.0f;
        f[180 + row * 4 + 3] = -t[row];
    }
    f[52] = P00;
    f[57] = P11;
    f[62] = P22;
    f[63] = P23;
    return f;
}

std::vector<u32> CameraGcn(const std::string& name) {
    std::ifstream file{std::string{CAMERA_GCN_DIR} + "/" + name + ".bin", std::ios::binary};
    std::vector<char> bytes{std::istreambuf_iterator<char>{file}, {}};
    EXPECT_FALSE(bytes.empty()) << name;
    std::vector<u32> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

float FromHalf(u16 bits) {
    const float sign = (bits & 0x8000) != 0 ? -1.0f : 1.0f;
    const int exponent = (bits >> 10) & 0x1F;
    const int mantissa = bits & 0x3FF;
    if (exponent == 0) return sign * std::ldexp(static_cast<float>(mantissa), -24);
    if (exponent == 31) return mantissa != 0 ? NAN : sign * INFINITY;
    return sign * std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
}

// The upscaler's motion image: two 16-bit floats per pixel.
struct MotionImage {
    MotionImage(const Vulkan::Instance& instance_, u32 width, u32 height) : instance{instance_} {
        const vk::Device device = instance.GetDevice();
        image = Vulkan::Check(device.createImage(
            {{},
             vk::ImageType::e2D,
             vk::Format::eR16G16Sfloat,
             {width, height, 1},
             1,
             1,
             vk::SampleCountFlagBits::e1,
             vk::ImageTiling::eOptimal,
             vk::ImageUsageFlagBits::eStorage | vk::ImageUsageFlagBits::eTransferSrc}));
        const vk::MemoryRequirements req = device.getImageMemoryRequirements(image);
        const vk::PhysicalDeviceMemoryProperties& props = instance.GetMemoryProperties();
        u32 type = 0;
        while (
            (req.memoryTypeBits & (1u << type)) == 0 ||
            !(props.memoryTypes[type].propertyFlags & vk::MemoryPropertyFlagBits::eDeviceLocal)) {
            ++type;
        }
        memory = Vulkan::Check(device.allocateMemory({req.size, type}));
        (void)device.bindImageMemory(image, memory, 0);
        view =
            Vulkan::Check(device.createImageView({{},
                                                  image,
                                                  vk::ImageViewType::e2D,
                                                  vk::Format::eR16G16Sfloat,
                                                  {},
                                                  {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}}));
    }
    ~MotionImage() {
        const vk::Device device = instance.GetDevice();
        device.destroyImageView(view);
        device.destroyImage(image);
        device.freeMemory(memory);
    }
    MotionImage(const MotionImage&) = delete;
    MotionImage& operator=(const MotionImage&) = delete;

    const Vulkan::Instance& instance;
    vk::Image image;
    vk::DeviceMemory memory;
    vk::ImageView view;
};

struct CameraPass : StreamFixture {
    void SetUp() override {
        StreamFixture::SetUp();
        WriteShader(GBufferVs, CameraGcn("vs_cover"), 0x7700);
        WriteShader(GBufferPs, CameraGcn("ps_gbuffer"), 0x7701);
        // The 64x64 target of DrawState is the display buffer: a draw into
        // it is the frame boundary.
        Vulkan::FrameCapture::AddDisplayBuffer(TargetAddress);
    }

    void PutBlock(u64 address, const Block& block, u64 bytes = CameraMotion::BlockBytes) {
        std::memcpy(reinterpret_cast<void*>(address), block.data(), bytes);
    }

    // Five 8_8_8_8 targets and a 32-bit float depth of width by height; the
    // cover triangle at `depth` over rows 0 to rows - 1, the V# of the
    // 864-byte block at `block` in the pixel shader's user data.
    void GBufferDraw(u32 width, u32 height, u32 rows, float depth, u64 block) {
        Sh(0x2C08, static_cast<u32>(GBufferPs >> 8));
        Sh(0x2C09, static_cast<u32>(GBufferPs >> 40));
        Sh(0x2C0B, 4u << 1); // four user registers
        Sh(0x2C0C, static_cast<u32>(block));
        Sh(0x2C0D, static_cast<u32>(block >> 32));
        Sh(0x2C0E, CameraMotion::BlockBytes);
        Sh(0x2C0F, 0x24FAC);
        Sh(0x2C48, static_cast<u32>(GBufferVs >> 8));
        Sh(0x2C49, static_cast<u32>(GBufferVs >> 40));
        Ctx(0xA202, (1u << 4) | (0xCCu << 16));
        Ctx(0xA08E, 0xFFFFF); // CB_TARGET_MASK: targets 0 to 4
        Ctx(0xA08F, 0xFFFFF);
        Ctx(0xA1C5, 0x99999); // 32_ABGR for each
        for (u32 slot = 0; slot < 5; ++slot) {
            const u32 reg = 0xA318 + slot * 15;
            Ctx(reg, static_cast<u32>((SceneBase + slot * TargetStride) >> 8));
            Ctx(reg + 1, width / 8 - 1);
            Ctx(reg + 2, (width * height + 63) / 64 - 1);
            Ctx(reg + 4, 10u << 2); // 8_8_8_8, Unorm
            Ctx(reg + 5, 8);        // linear aligned
        }
        const u32 depth_rows = (height + 7) / 8 * 8;
        Ctx(0xA010, 3u | 5u << 20); // DB_Z_INFO: Z_32_FLOAT
        Ctx(0xA012, static_cast<u32>(DepthAddress >> 8));
        Ctx(0xA014, static_cast<u32>(DepthAddress >> 8));
        Ctx(0xA016, (width / 8 - 1) | (depth_rows / 8 - 1) << 11);
        Ctx(0xA017, width * depth_rows / 64 - 1);
        Ctx(0xA200, 0x2 | 0x4 | 7u << 4); // Z enable, write, ALWAYS
        Ctx(0xA00C, 0);
        Ctx(0xA00D, width | (height << 16));
        Ctx(0xA081, 0x80000000);
        Ctx(0xA082, width | (height << 16));
        Ctx(0xA090, 0x80000000);
        Ctx(0xA091, width | (rows << 16));
        Ctx(0xA206, 0x3F);
        Float(0xA10F, width / 2.0f);
        Float(0xA110, width / 2.0f);
        Float(0xA111, height / 2.0f);
        Float(0xA112, height / 2.0f);
        // Every fragment at `depth`.
        Float(0xA113, 0.0f);
        Float(0xA114, depth);
        Uconfig(0xC242, 4);
        DrawAuto(3);
    }

    // ps_orange into the display buffer alone.
    void DisplayDraw() {
        DrawState();
        for (u32 slot = 1; slot < 5; ++slot) {
            Ctx(0xA318 + slot * 15 + 4, 0); // no format
        }
        Ctx(0xA010, 0); // no depth
        Ctx(0xA200, 0);
        DrawAuto(3);
    }

    // Runs f on the thread that records, with nothing in flight.
    template <typename F> void OnRecorder(F&& f) {
        OnProcessor([&] {
            rasterizer->Finish();
            f();
        });
    }

    // The motion pass over the G-buffer pass's depth, as the upscaler records
    // it, read back per pixel; empty when the camera has no two frames.
    std::vector<std::pair<float, float>> Motion(u32 width, u32 height) {
        std::vector<std::pair<float, float>> motion;
        OnRecorder([&] {
            CameraMotion& camera = rasterizer->GetCameraMotion();
            if (!camera.valid || !camera.prev_valid || camera.gbuffer_depth == 0xFFFFFFFF) return;
            VideoCore::Image& depth = rasterizer->Textures().GetImage(camera.gbuffer_depth);
            const vk::Device device = instance.GetDevice();
            const vk::ImageView depth_view = Vulkan::Check(
                device.createImageView({{},
                                        depth.GetImage(),
                                        vk::ImageViewType::e2D,
                                        depth.backing->CreateInfo().format,
                                        {},
                                        {vk::ImageAspectFlagBits::eDepth, 0, 1, 0, 1}}));
            MotionImage image{instance, width, height};
            const u64 texels = u64{width} * height;
            VideoCore::Buffer readback{instance, 0, texels * 4,
                                       VideoCore::MemoryType::HostUncached};
            scheduler.EndRendering();
            runtime.Transit(&depth, vk::ImageLayout::eGeneral,
                            vk::PipelineStageFlagBits2::eComputeShader,
                            vk::AccessFlagBits2::eShaderRead);
            runtime.FlushBarriers();
            const vk::CommandBuffer cmd = scheduler.CommandBuffer();
            const vk::ImageMemoryBarrier to_general{{},
                                                    vk::AccessFlagBits::eShaderWrite,
                                                    vk::ImageLayout::eUndefined,
                                                    vk::ImageLayout::eGeneral,
                                                    VK_QUEUE_FAMILY_IGNORED,
                                                    VK_QUEUE_FAMILY_IGNORED,
                                                    image.image,
                                                    {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
            cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTopOfPipe,
                                vk::PipelineStageFlagBits::eComputeShader, {}, {}, {}, to_general);
            camera.RecordMotion(cmd, depth_view, image.view, width, height);
            const vk::MemoryBarrier written{vk::AccessFlagBits::eShaderWrite,
                                            vk::AccessFlagBits::eTransferRead};
            cmd.pipelineBarrier(vk::PipelineStageFlagBits::eComputeShader,
                                vk::PipelineStageFlagBits::eTransfer, {}, written, {}, {});
            const vk::BufferImageCopy out{
                0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {width, height, 1}};
            cmd.copyImageToBuffer(image.image, vk::ImageLayout::eGeneral, readback.Handle(), out);
            scheduler.Finish();
            device.destroyImageView(depth_view);
            const u16* halves = reinterpret_cast<const u16*>(readback.Mapped().data());
            motion.resize(texels);
            for (u64 i = 0; i < texels; ++i) {
                motion[i] = {FromHalf(halves[2 * i]), FromHalf(halves[2 * i + 1])};
            }
        });
        return motion;
    }

    // A second mapping for the G-buffer pass's targets.
    GuestMemory scene{SceneBase, SceneBytes};
};

struct CameraFrames : CameraPass, testing::WithParamInterface<std::pair<u32, u32>> {};

// The camera moves by (-dx, -dy) between the frames: a surface at view
// distance z was dx * P00 / (2 z) of the width further right and
// dy * P11 / (2 z) of the height higher up (y grows downwards in pixels);
// the sky, seen as directions, did not move.
TEST_P(CameraFrames, TheGBufferPassBindsTheCameraAndTheMotionPassReprojectsItsDepth) {
    const auto [width, height] = GetParam();
    constexpr float z = 20.0f;
    constexpr float dx = 0.125f;
    constexpr float dy = -0.125f;
    constexpr u32 SkyRows = 3;
    const std::array<u64, 2> blocks{BlockAddress, BlockAddress + 0x400};
    PutBlock(blocks[0], CameraBlock({}, {width, height}));
    PutBlock(blocks[1], CameraBlock({-dx, -dy, 0.0f}, {width, height}));
    testing::internal::CaptureStdout();
    // Each frame's G-buffer pass draws the sky, then the scene over all but
    // the bottom rows; a display pass ends a frame. The upscaler's first
    // frame start resets the camera's history, so the still camera is drawn
    // in two frames before the moved one.
    const std::array<u64, 3> frames{blocks[0], blocks[0], blocks[1]};
    for (u32 frame = 0; frame < frames.size(); ++frame) {
        GBufferDraw(width, height, height, 1.0f, frames[frame]);
        GBufferDraw(width, height, height - SkyRows, P22 + P23 / z, frames[frame]);
        if (frame + 1 < frames.size()) DisplayDraw();
    }
    Run();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = "Camera motion: scene render size " + std::to_string(width) + "x" +
                             std::to_string(height) + "\n";
    const std::size_t at = out.find(line);
    EXPECT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find("Camera motion:", at + 1), std::string::npos) << out;

    const std::vector<std::pair<float, float>> motion = Motion(width, height);
    ASSERT_EQ(motion.size(), u64{width} * height) << "no camera over two frames";
    const float want_x = dx * P00 / (2.0f * z) * static_cast<float>(width);
    const float want_y = -dy * P11 / (2.0f * z) * static_cast<float>(height);
    u32 wrong = 0;
    for (u32 y = 0; y < height; ++y) {
        const bool sky = y >= height - SkyRows;
        for (u32 x = 0; x < width; ++x) {
            const auto [mx, my] = motion[u64{y} * width + x];
            const float ex = sky ? 0.0f : want_x;
            const float ey = sky ? 0.0f : want_y;
            if (std::abs(mx - ex) > 1.0f / 64 || std::abs(my - ey) > 1.0f / 64) {
                if (++wrong <= 4) {
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << mx << "," << my
                                  << " want " << ex << "," << ey;
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CameraFrames,
                         testing::Values(std::pair{1920u, 1080u}, std::pair{1000u, 563u}),
                         [](const auto& param) {
                             return std::to_string(param.param.first) + "x" +
                                    std::to_string(param.param.second);
                         });

// A block that is not wholly in guest memory is never read as a camera, and
// its draw still goes through.
TEST_F(CameraPass, OnlyAWhollyMappedBlockIsACamera) {
    const Block block = CameraBlock({}, {1920, 1080});
    // The mapping's last 432 bytes hold the first half of a good block.
    constexpr u64 Cut = SceneBase + SceneBytes - CameraMotion::BlockBytes / 2;
    PutBlock(BlockAddress, block);
    PutBlock(Cut, block, CameraMotion::BlockBytes / 2);
    const struct {
        const char* what;
        u64 address;
        bool camera;
    } cases[] = {
        {"at the end of the mapping", Cut, false},
        {"unmapped", Base + 128 * MiB, false},
        {"wholly mapped", BlockAddress, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const u64 draws = ZarnStats::draws.load();
        DisplayDraw();
        GBufferDraw(Size, Size, Size, 0.5f, c.address);
        Run();
        EXPECT_EQ(ZarnStats::draws.load(), draws + 2);
        bool seen = false;
        std::array<u32, 2> scene_size{};
        OnRecorder([&] {
            seen = rasterizer->GetCameraMotion().seen_this_frame;
            scene_size = rasterizer->GetCameraMotion().scene_size;
        });
        EXPECT_EQ(seen, c.camera);
        const std::array<u32, 2> announced{c.camera ? 1920u : 0u, c.camera ? 1080u : 0u};
        EXPECT_EQ(scene_size, announced);
    }
}

} // namespace
} // namespace RasterizerTest
