/*
 * Picks the game's camera out of candidate float blocks, keeps it beside the previous frame's
 * camera, and records a compute pass that turns scene depth into motion vectors. OnConstants
 * shifts the current camera into the prev_ fields and loads the new one; OnDisplayPass then closes
 * the frame and drops both cameras when no block matched. MotionConstants packs the two cameras,
 * through Reprojection, into the push block that the motion pass and the debug overlay both send.
 * Within a frame the constants come first, the motion pass next and the display pass last.
 */
#include "video_core/upscale/camera_motion.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host_shaders/camera_motion_comp.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/vulkan/instance.h"
#include "video_core/upscale/object_motion/object_motion.h"
#include "video_core/vulkan/platform.h"
#include "video_core/vulkan/shader_util.h"

namespace Vulkan {

namespace {

constexpr float FarPlane = 3000.0f;
constexpr float MinSceneSize = 64.0f;

std::array<float, 4> Row(const float* block, u32 first) {
    return {block[first], block[first + 1], block[first + 2], block[first + 3]};
}

std::array<float, 4> Add(const std::array<float, 4>& a, const std::array<float, 4>& b, float s) {
    return {a[0] + b[0] * s, a[1] + b[1] * s, a[2] + b[2] * s, a[3] + b[3] * s};
}

} // namespace

CameraMotionOptions ReadCameraMotionOptions() {
    CameraMotionOptions options;
    const char* debug = std::getenv("ZARN_DEBUG_MOTION");
    options.debug = debug != nullptr && debug[0] == '1';
    options.active = ReadUpscalerSelected();
    return options;
}

CameraMotion::CameraMotion(const Instance& instance_, Scheduler& scheduler_,
                           VideoCore::GuestTextureCache& texture_cache_, Runtime& runtime_,
                           const CameraMotionOptions& options)
    : debug{options.debug}, active{options.active}, instance{instance_}, scheduler{scheduler_},
      texture_cache{texture_cache_}, runtime{runtime_} {
    // Built ahead of the early return, so the overlay also works when no upscaler is selected.
    if (debug) BuildOverlay();
    // Without an upscaler the motion pass has no reader.
    if (!active) return;
    const std::array<vk::DescriptorSetLayoutBinding, 3> bindings{{
        {0, vk::DescriptorType::eSampledImage, 1, vk::ShaderStageFlagBits::eCompute},
        {1, vk::DescriptorType::eStorageImage, 1, vk::ShaderStageFlagBits::eCompute},
        {2, vk::DescriptorType::eSampledImage, 1, vk::ShaderStageFlagBits::eCompute},
    }};
    BuildPass(bindings, HostShaders::CAMERA_MOTION_COMP, set_layout, pipeline_layout, pipeline);
}

void CameraMotion::BuildPass(std::span<const vk::DescriptorSetLayoutBinding> bindings,
                             std::span<const u32> code, vk::UniqueDescriptorSetLayout& set,
                             vk::UniquePipelineLayout& layout, vk::UniquePipeline& pass) const {
    const vk::Device device = instance.GetDevice();
    // Push descriptors are written straight into the command buffer, so neither pass needs a
    // descriptor pool or allocated sets.
    set = Check(device.createDescriptorSetLayoutUnique(
        {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings}));
    const vk::PushConstantRange push{vk::ShaderStageFlagBits::eCompute, 0, sizeof(Constants)};
    const vk::DescriptorSetLayout layouts[] = {*set};
    layout = Check(device.createPipelineLayoutUnique({{}, layouts, push}));
    const vk::ShaderModule module = CompileSPV(code, device);
    const vk::ComputePipelineCreateInfo info{
        {}, {{}, vk::ShaderStageFlagBits::eCompute, module, "main"}, *layout};
    pass = Check(device.createComputePipelineUnique({}, info));
    // Vulkan needs the module only while the pipeline is being created.
    device.destroyShaderModule(module);
}

// Defined here because the header only forward-declares Buffer, and destroying frame_buffers needs
// the complete type.
CameraMotion::~CameraMotion() = default;

void CameraMotion::OnConstants(const float* block) {
    // Written so that NaN fails each test: a NaN size would reach a float
    // to integer conversion, which is undefined.
    if (block[0] != FarPlane || !(block[4] >= MinSceneSize) || !(block[5] >= MinSceneSize) ||
        !(std::abs(block[1] * FarPlane - 1.0f) <= 0.001f) || seen_this_frame) {
        return;
    }
    // The old camera must move to the prev_ fields before the rows below overwrite it. The
    // seen_this_frame test keeps a second matching block from shifting again, which would make
    // both cameras belong to the same frame.
    prev_valid = valid;
    prev_proj = proj;
    prev_view = view;
    for (u32 row = 0; row < 3; ++row) {
        view[row] = Row(block, 8 + row * 4);
        inverse_view[row] = Row(block, 180 + row * 4);
    }
    // Only four projection terms are kept: the x scale, the y scale, and the depth scale and
    // offset that Near solves for.
    proj = {block[52], block[57], block[62], block[63]};
    valid = proj[0] != 0.0f && proj[1] != 0.0f;
    // Saturating: a size the float cannot hold must not be undefined.
    const auto size = [](float value) {
        // 4294967040 is the largest float below 2^32, so infinity also ends up as 0xFFFFFFFF.
        // Negative and NaN sizes were refused above.
        return value >= 4294967040.0f ? 0xFFFFFFFFu : static_cast<u32>(value);
    };
    const std::array<u32, 2> announced{size(block[4]), size(block[5])};
    if (announced != scene_size) {
        std::printf("Camera motion: scene render size %ux%u\n", announced[0], announced[1]);
        scene_size = announced;
    }
    seen_this_frame = true;
}

void CameraMotion::OnDisplayPass(u32 display) {
    // Runs before the resets below, since the overlay still needs this frame's depth slot and both
    // cameras.
    if (debug && display != 0xFFFFFFFF && gbuffer_depth != 0xFFFFFFFF && valid && prev_valid) {
        Overlay(display);
    }
    // A frame without a camera breaks the chain. The next match sets valid but copies false into
    // prev_valid, so it takes two matching frames in a row to have a usable pair again.
    if (!seen_this_frame) {
        valid = false;
        prev_valid = false;
    }
    seen_this_frame = false;
    gbuffer_depth = 0xFFFFFFFF;
}

// Multiplies the previous view by the current inverse view as 3 by 4 matrices with an implied last
// row of 0 0 0 1, giving current view space to previous view space. Without rotation, an
// inverse-view x offset of 5 and a previous-view offset of -3 give row 0 as 1 0 0 2: a point at x
// 0 now was at x 2 before.
std::array<std::array<float, 4>, 3> CameraMotion::Reprojection() const {
    std::array<std::array<float, 4>, 3> rows{};
    for (u32 i = 0; i < 3; ++i) {
        std::array<float, 4> row{0.0f, 0.0f, 0.0f, prev_view[i][3]};
        for (u32 k = 0; k < 3; ++k)
            row = Add(row, inverse_view[k], prev_view[i][k]);
        rows[i] = row;
    }
    return rows;
}

CameraMotion::Constants CameraMotion::MotionConstants(u32 width, u32 height,
                                                      bool object_mode) const {
    Constants constants{};
    constants.reproject = Reprojection();
    constants.proj = proj;
    constants.prev_proj = prev_proj;
    constants.size = {static_cast<float>(width), static_cast<float>(height)};
    constants.jitter = jitter;
    constants.previous_jitter = previous_jitter;
    constants.mode = object_mode ? 1 : 0;
    return constants;
}

void CameraMotion::RecordMotion(vk::CommandBuffer cmd, vk::ImageView depth, vk::ImageView motion,
                                u32 width, u32 height) {
    if (!pipeline) return;
    // Without object motion binding 2 gets the depth again and the camera
    // motion stands alone.
    bool object_valid = false;
    vk::ImageView objects = depth;
    if (object_motion != nullptr && object_motion->Enabled()) {
        objects = object_motion->PrepareRead(cmd, width, height, object_valid);
    }
    // Built after PrepareRead, because object_valid decides whether mode is 1 or 0.
    const Constants constants = MotionConstants(width, height, object_valid);
    const vk::DescriptorImageInfo depth_info{{}, depth, vk::ImageLayout::eGeneral};
    const vk::DescriptorImageInfo motion_info{{}, motion, vk::ImageLayout::eGeneral};
    const vk::DescriptorImageInfo object_info{{}, objects, vk::ImageLayout::eGeneral};
    const std::array<vk::WriteDescriptorSet, 3> writes{{
        {{}, 0, 0, 1, vk::DescriptorType::eSampledImage, &depth_info},
        {{}, 1, 0, 1, vk::DescriptorType::eStorageImage, &motion_info},
        {{}, 2, 0, 1, vk::DescriptorType::eSampledImage, &object_info},
    }};
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, *pipeline);
    cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, *pipeline_layout, 0, writes);
    cmd.pushConstants(*pipeline_layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(constants),
                      &constants);
    // Rounds up to whole groups of 8: a width of 1921 takes 241 groups, where plain division would
    // give 240 and miss the last column.
    cmd.dispatch((width + 7) / 8, (height + 7) / 8, 1);
}

vk::ImageView CameraMotion::ObjectMotionView() const {
    return object_motion != nullptr && object_motion->Enabled() ? object_motion->View()
                                                                : vk::ImageView{};
}

vk::Image CameraMotion::ObjectMotionImage(u32 width, u32 height) const {
    return object_motion != nullptr ? object_motion->WrittenImage(width, height) : vk::Image{};
}

// Solves proj[2] * z + proj[3] = 0 for z: 1 and -0.1 give 0.1. Before the first accepted block
// proj is all zeros and the result is NaN.
float CameraMotion::Near() const {
    return -proj[3] / proj[2];
}

// proj[1] is the cotangent of half the angle, so 1 gives 90 degrees, returned in radians.
float CameraMotion::VerticalFov() const {
    return 2.0f * std::atan(1.0f / proj[1]);
}

// The third reprojection row alone is enough to turn a current view-space point into its previous
// view depth.
std::array<std::array<float, 4>, 3> CameraMotion::TaaDepthParameters() const {
    return {proj, prev_proj, Reprojection()[2]};
}

} // namespace Vulkan
