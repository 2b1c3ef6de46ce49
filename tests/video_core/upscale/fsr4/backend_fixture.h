// A back end on the test device with the compiled contract shaders, and
// builders for the records the provider fills.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "../../vulkan/vk_test_device.h"
#include "video_core/upscale/fsr4/ffx_fsr4_vk.h"

namespace Fsr4BackendTest {

VkDevice Device();
VkPhysicalDevice PhysicalDevice();
// Records one command buffer, submits it and waits for the device.
void Submit(const std::function<void(VkCommandBuffer)>& record);

// Shaders by pass: the pre-pass form for 0, the model form for 1 to 12, the
// full form for 13 and 15 and the sharpening form for 14; optional ones may
// be left out.
struct ShaderSet {
    std::array<std::vector<uint32_t>, FFX_FSR4_VK_PASS_COUNT> words;
};
ShaderSet ContractShaders(bool sharpen = true, bool auto_exposure = true);

struct BackendSetup {
    ShaderSet shaders = ContractShaders();
    std::vector<uint8_t> initializer = std::vector<uint8_t>(64, 1);
    std::vector<uint8_t> weights = std::vector<uint8_t>(1024, 2);
    bool waive = true;
    bool profile = false;
    bool statistics = false;
    int64_t scratch_adjust = 0; // bytes added to the size the back end asks for
};

class Backend {
  public:
    Backend() = default;
    ~Backend();
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    VkResult Create(const BackendSetup& setup = {});
    // Builds the pass pipelines (cbCreateBackendCtx).
    FfxErrorCode CreatePasses();

    FfxInterface* operator->() { return &backend; }
    FfxInterface* get() { return &backend; }
    const FfxInterface& Table() const { return backend; }

    // A texture (one-dimensional for height 0) or buffer through cbCreateRes;
    // -1 on failure.
    int32_t CreateTexture(uint32_t format, uint32_t width, uint32_t height);
    int32_t CreateBuffer(uint32_t bytes, const void* data = nullptr);
    // Stages bytes of value into the open frame's ring.
    FfxConstantAllocation Stage(const void* data, uint32_t size);

  private:
    FfxInterface backend{};
    std::vector<uint8_t> scratch;
    bool passes = false;
};

// A compute job for pass with the given counts; every entry unbound.
std::unique_ptr<FfxGpuJobDescription> ComputeJob(uint32_t pass, uint32_t x, uint32_t y = 1);
std::unique_ptr<FfxGpuJobDescription> ClearJob(int32_t resource, float value = 0.0f);

// A caller-owned RGBA16F image of transfer, sampled and storage usage.
std::unique_ptr<VkTest::OwnedImage> CallerImage(uint32_t width, uint32_t height);
FfxResource TextureResource(const VkTest::OwnedImage& image, uint32_t surface_format,
                            uint32_t state);
FfxFsr4VkExternalImageState ImageState(const VkTest::OwnedImage& image, VkImageLayout current,
                                       VkPipelineStageFlags current_stage,
                                       VkAccessFlags current_access, VkImageLayout final_layout,
                                       VkPipelineStageFlags final_stage,
                                       VkAccessFlags final_access);

} // namespace Fsr4BackendTest
